#!/usr/bin/python3
"""Writes the backdrop's `drift` keyframes into ui/style.css.

The drift scales the backdrop from 1.03 to 1.09 and shifts it up by 1 % of its height over
50 s, easing in and out (cubic-bezier(0.42, 0, 0.58, 1)). Drawn smoothly, the engine would
repaint the whole window at the display's frame rate for a movement of about a pixel a second.
So the curve is cut into STEPS equal steps of movement: each keyframe holds the position one
step further on from the moment the eased curve is half a step short of it (the animation runs
with step-end timing), so the drawn position is never more than half a step from the curve and
the engine repaints only when a step is due. With 24 steps a step moves the corners of the
default 1000 x 620 window by at most 1.25 px, so they stay within 0.63 px of the curve, and the
window repaints about once every two seconds.

    /usr/bin/python3 ui/tools/make_drift.py [STEPS]
"""

import os
import re
import sys

STEPS = int(sys.argv[1]) if len(sys.argv) > 1 else 24
X1, X2 = 0.42, 0.58  # ease-in-out
SCALE_FROM, SCALE_TO, SHIFT = 1.03, 1.09, 1.0  # shift up in % of the backdrop's height
CSS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "style.css")


def bezier(t, p1, p2):
    return 3 * (1 - t) ** 2 * t * p1 + 3 * (1 - t) * t * t * p2 + t ** 3


def solve(f, target):
    """The x in [0, 1] with f(x) = target, for f increasing."""
    lo, hi = 0.0, 1.0
    for _ in range(60):
        mid = (lo + hi) / 2
        if f(mid) < target:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def ease(x):
    return bezier(solve(lambda t: bezier(t, X1, X2), x), 0.0, 1.0)


def frame(time, progress):
    scale = SCALE_FROM + (SCALE_TO - SCALE_FROM) * progress
    at = "0%" if time == 0 else "100%" if time == 1 else f"{time * 100:.3f}%"
    return f"  {at} {{ transform: translateY({0 - SHIFT * progress:.4f}%) scale({scale:.5f}); }}"


lines = [frame(0, 0)]
for j in range(1, STEPS + 1):
    lines.append(frame(solve(ease, (j - 0.5) / STEPS), j / STEPS))
lines.append(frame(1, 1))
block = "@keyframes drift {\n" + "\n".join(lines) + "\n}\n"

text = open(CSS, encoding="utf-8").read()
text, n = re.subn(r"@keyframes drift \{.*?\n\}\n", lambda _: block, text, flags=re.S)
if n != 1:
    sys.exit("style.css has no single @keyframes drift block")
open(CSS, "w", encoding="utf-8").write(text)
