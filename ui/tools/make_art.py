#!/usr/bin/python3
"""Draws the launcher's pixel art: ui/icon.svg (the mark) and ui/logo.svg (the title).

Run from anywhere: /usr/bin/python3 ui/tools/make_art.py [--preview DIR] [--window-icon FILE]
With --preview it also writes enlarged PNGs (needs python3-pil) for looking at;
with --window-icon it also writes the mark at 32 x 32 as 4,096 raw RGBA bytes
(rows top to bottom), the same design for the window's default icon.
"""

import math
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pixel_svg import Canvas, dither  # noqa: E402

UI = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Planet tones from the night side to the lit side.
PLANET = ["#2a1230", "#5a1f2e", "#9c3a2c", "#d9642a", "#ff9d2e", "#ffc25e", "#ffe3a3"]
# Ring tones: back (in shadow) and front, outer and inner band.
RING_OUTER_FRONT = ["#f6e7c8", "#d7c19c"]
RING_INNER_FRONT = ["#8fe6ff", "#4fb3d9"]
RING_OUTER_BACK = ["#9d8f7a", "#7c705f"]
RING_INNER_BACK = ["#3f86a6", "#2f6782"]

SKY = ["#1b2a5e", "#17234f", "#131d43", "#101838", "#0c132d", "#0a0f25"]
BORDER_OUTER = "#3c5cab"
BORDER_INNER = "#26397a"


def planet_tone(nx, ny, nz, band):
    light = (-0.55, -0.62, 0.56)
    lam = nx * light[0] + ny * light[1] + nz * light[2]
    return (lam + 0.35) / 1.35 * (len(PLANET) - 1) + band


def draw_ringed_planet(c, cx, cy, radius, ring_a, ring_b, tilt_deg, inner=0.70):
    """A shaded planet with bands and a tilted two-band ring around it."""
    tilt = math.radians(tilt_deg)
    cos_t, sin_t = math.cos(tilt), math.sin(tilt)

    def ring_at(x, y):
        dx, dy = x + 0.5 - cx, y + 0.5 - cy
        u = dx * cos_t + dy * sin_t
        v = -dx * sin_t + dy * cos_t
        e = math.hypot(u / ring_a, v / ring_b)
        if e > 1.0 or e < inner:
            return None
        span = 1.0 - inner
        k = (e - inner) / span
        if 0.40 < k < 0.52:
            return None  # the gap between the two bands
        outer = k >= 0.52
        front = v > 0
        lit = 0 if u < ring_a * 0.35 else 1
        if front:
            return (RING_OUTER_FRONT if outer else RING_INNER_FRONT)[lit], True
        return (RING_OUTER_BACK if outer else RING_INNER_BACK)[lit], False

    # Back half of the ring first, the planet over it, then the front half.
    for y in range(c.height):
        for x in range(c.width):
            r = ring_at(x, y)
            if r and not r[1]:
                c.set(x, y, r[0])
    for y in range(c.height):
        for x in range(c.width):
            dx, dy = (x + 0.5 - cx) / radius, (y + 0.5 - cy) / radius
            d2 = dx * dx + dy * dy
            if d2 > 1.0:
                continue
            nz = math.sqrt(1.0 - d2)
            # Bands run parallel to the ring.
            v = -dx * sin_t + dy * cos_t
            band = 0.55 * math.sin(v * 9.0 + 0.6) + (0.35 if abs(v + 0.18) < 0.08 else 0.0)
            tone = planet_tone(dx, dy, nz, band)
            # Shadow of the ring's front half falls just above it on the planet.
            shadow = ring_at(x, y + 1)
            if shadow and shadow[1] and not ring_at(x, y):
                tone -= 1.6
            idx = max(0, min(len(PLANET) - 1, dither(tone, x, y, 0.45)))
            c.set(x, y, PLANET[idx])
    for y in range(c.height):
        for x in range(c.width):
            r = ring_at(x, y)
            if r and r[1]:
                c.set(x, y, r[0])


def draw_ship(c, nose_x, nose_y):
    """A small fighter flying up and to the right, its engine trail behind it.

    Cells are placed in a frame turned by 45 degrees: s runs along the ship
    (nose at s = 0), t across it (negative t is the side towards the light).
    On the grid s and t always share their parity.
    """
    hull_light, hull, hull_dark = "#f4f6fb", "#c3cbe0", "#7d88a8"
    glass, glass_dark = "#9be9ff", "#3a93bd"
    wing_light, wing_dark = "#dfe4f0", "#8d97b5"
    stripe, stripe_dark = "#ff9d2e", "#c9621c"
    engine = "#4b5370"
    flame = ["#fff1b8", "#ffd27a", "#ff9d2e", "#e8592a"]
    for y in range(nose_y - 2, nose_y + 26):
        for x in range(nose_x - 26, nose_x + 2):
            s = (nose_x - x) + (y - nose_y)
            t = (x - nose_x) + (y - nose_y)
            if s < 0:
                continue
            at = abs(t)
            colour = None
            if s <= 2 and at <= s:
                colour = hull_light if t <= 0 else hull
            elif 3 <= s <= 15 and at <= (2 if 5 <= s <= 13 else 1):
                colour = hull_light if t < 0 else hull if t == 0 else hull_dark
                if 4 <= s <= 8 and at <= 1:
                    colour = glass if t < 0 or (t == 0 and s < 6) else glass_dark
            elif 8 <= s <= 16 and 3 <= at <= s - 5:
                # Swept wings with orange leading edges.
                if at >= s - 6:
                    colour = stripe if t < 0 else stripe_dark
                else:
                    colour = wing_light if t < 0 else wing_dark
            elif 16 <= s <= 17 and at <= 1:
                colour = engine
            elif 18 <= s <= 27 and at <= (1 if s <= 22 else 0):
                if s < 22 or (x * 5 + y * 3) % 4 != 0:
                    colour = flame[min((s - 18) // 3, 3)]
            if colour:
                c.set(x, y, colour)


def icon_frame():
    """The rounded square of the mark: which cells are inside, and how deep.

    Its corners are cut in two steps, the window icon's 32 x 32 corners at
    twice the size: four rows cut eight cells deep, then four rows cut four.
    Gives a 64 x 64 grid of depths: 0 outside, 1 and 2 the border, 3 inside.
    """
    cut = [8, 8, 8, 8, 4, 4, 4, 4]
    inside = [[True] * 64 for _ in range(64)]
    for y in range(64):
        edge = min(y, 63 - y)
        k = cut[edge] if edge < len(cut) else 0
        for x in range(64):
            if x < k or x > 63 - k:
                inside[y][x] = False

    def depth(x, y):
        if not inside[y][x]:
            return 0
        for d in (1, 2):
            for dy in range(-d, d + 1):
                for dx in range(-d, d + 1):
                    nx, ny = x + dx, y + dy
                    if not (0 <= nx < 64 and 0 <= ny < 64) or not inside[ny][nx]:
                        return d
        return 3

    return [[depth(x, y) for x in range(64)] for y in range(64)]


def draw_icon():
    c = Canvas(64, 64)
    frame = icon_frame()
    for y in range(64):
        for x in range(64):
            tone = (y / 63.0) * (len(SKY) - 1) + 0.25 * math.sin(x * 0.15)
            c.set(x, y, SKY[max(0, min(len(SKY) - 1, dither(tone, x, y, 0.5)))])
    star = "#dfe8ff"
    dim = "#6f82c0"
    for (x, y, col) in [(9, 9, star), (17, 5, dim), (33, 8, star), (24, 14, dim), (6, 22, dim),
                        (40, 19, dim), (55, 27, star), (58, 40, dim), (50, 54, star), (12, 55, dim),
                        (37, 58, dim), (5, 44, dim)]:
        c.set(x, y, col)
    # A four-point sparkle.
    for dx, dy in [(0, 0), (1, 0), (-1, 0), (0, 1), (0, -1)]:
        c.set(14 + dx, 15 + dy, star if (dx, dy) == (0, 0) else dim)
    draw_ringed_planet(c, cx=28.0, cy=38.0, radius=15.0, ring_a=27.0, ring_b=7.5, tilt_deg=-18)
    draw_ship(c, nose_x=57, nose_y=5)
    # The frame goes over everything, so the ring stays inside it.
    for y in range(64):
        for x in range(64):
            d = frame[y][x]
            if d == 0:
                c.set(x, y, None)
            elif d == 1:
                c.set(x, y, BORDER_OUTER)
            elif d == 2:
                c.set(x, y, BORDER_INNER)
    return c


def window_icon(icon):
    """The mark at 32 x 32 as raw RGBA bytes: each pixel the mean of a 2 x 2 block of cells."""
    out = bytearray()
    for by in range(32):
        for bx in range(32):
            cells = [icon.get(2 * bx + dx, 2 * by + dy) for dy in (0, 1) for dx in (0, 1)]
            if any(cell is None for cell in cells):
                out += bytes(4)
                continue
            rgb = [sum(int(cell[1 + 2 * i:3 + 2 * i], 16) for cell in cells) // 4 for i in range(3)]
            out += bytes(rgb + [255])
    return bytes(out)


# Chunky two-cell strokes, eight rows high.
GLYPHS = {
    "Q": [".####.", "##..##", "##..##", "##..##", "##..##", "##.##.", ".##.##", "....##"],
    "U": ["##..##", "##..##", "##..##", "##..##", "##..##", "##..##", "######", ".####."],
    "R": ["#####.", "######", "##..##", "##..##", "#####.", "####..", "##.##.", "##..##"],
    "N": ["##..##", "###.##", "######", "######", "##.###", "##..##", "##..##", "##..##"],
    "E": ["#####", "#####", "##...", "####.", "####.", "##...", "#####", "#####"],
    "L": ["##...", "##...", "##...", "##...", "##...", "##...", "#####", "#####"],
    "I": ["##", "##", "##", "##", "##", "##", "##", "##"],
    "T": ["######", "######", "..##..", "..##..", "..##..", "..##..", "..##..", "..##.."],
    "H": ["##..##", "##..##", "##..##", "######", "######", "##..##", "##..##", "##..##"],
}

WHITE = ["#ffffff", "#eef1f8", "#cfd6e8"]  # top rows, middle, bottom rows
ORANGE = ["#ffd27a", "#ff9d2e", "#e0701c"]
SHADE = "#1a0f08"


def draw_word(c, x, y, word, tones, gaps):
    """Draws glyphs left to right; gaps[i] is the space after glyph i."""
    for i, ch in enumerate(word):
        rows = GLYPHS[ch]
        for dy, row in enumerate(rows):
            tone = tones[0] if dy < 2 else tones[2] if dy >= 6 else tones[1]
            for dx, cell in enumerate(row):
                if cell == "#":
                    c.set(x + dx, y + dy, tone)
        x += len(rows[0]) + (gaps[i] if i < len(gaps) else 1)
    return x


def draw_logo():
    c = Canvas(36, 20)
    letters = Canvas(36, 20)
    # First line: Q U, a ringed planet as the O, R.
    planet_x = draw_word(letters, 0, 1, "QU", WHITE, [1, 4])
    draw_word(letters, planet_x + 8 + 4, 1, "R", WHITE, [])
    # Second line: NELITH in orange.
    draw_word(letters, 0, 11, "NELITH", ORANGE, [1, 1, 1, 1, 1])
    # A one-cell shade to the lower right gives the letters some depth.
    for y in range(20):
        for x in range(36):
            if letters.get(x, y) and not letters.get(x + 1, y + 1):
                c.set(x + 1, y + 1, SHADE)
    for y in range(20):
        for x in range(36):
            if letters.get(x, y):
                c.set(x, y, letters.get(x, y))
    draw_logo_planet(c, planet_x)
    return c


# The O of the title: an eight-cell planet (o) behind a ring (R in front of
# it, r behind it) that reaches three cells into the gaps on either side.
LOGO_PLANET = [
    "................",
    "......oooo......",
    ".....oooooo..rR.",
    "....oooooooorR..",
    "....ooooooRRR...",
    "..rroooRRRoo....",
    ".RRRRRRooooo....",
    ".....oooooo.....",
    "......oooo......",
]
LOGO_RING = {"R": "#fbf3e2", "r": "#5fa9c6"}
LOGO_PLANET_TONES = ["#ffe3a3", "#ffc25e", "#ff9d2e", "#d9642a", "#9c3a2c"]


def draw_logo_planet(c, x0):
    """Puts the planet sprite with its one-cell shade; x0 is the planet's left column."""
    left = x0 - 4
    planet = Canvas(36, 20)
    for dy, row in enumerate(LOGO_PLANET):
        for dx, ch in enumerate(row):
            if ch in LOGO_RING:
                planet.set(left + dx, dy, LOGO_RING[ch])
            elif ch == "o":
                # Lit from the upper left, like the mark.
                nx, ny = (dx + 0.5 - 8.0) / 4.0, (dy + 0.5 - 5.0) / 4.0
                lit = -0.62 * nx - 0.78 * ny + 0.35 * math.sqrt(max(0.0, 1 - nx * nx - ny * ny))
                tone = round(2.7 - lit * 2.0)
                planet.set(left + dx, dy, LOGO_PLANET_TONES[max(0, min(4, tone))])
    for y in range(20):
        for x in range(36):
            if planet.get(x, y) and not c.get(x + 1, y + 1) and not planet.get(x + 1, y + 1):
                c.set(x + 1, y + 1, SHADE)
    for y in range(20):
        for x in range(36):
            if planet.get(x, y):
                c.set(x, y, planet.get(x, y))


def main():
    args = sys.argv[1:]
    options = dict(zip(args[::2], args[1::2]))
    if len(args) % 2 or set(options) - {"--preview", "--window-icon"}:
        sys.exit("usage: make_art.py [--preview DIR] [--window-icon FILE]")
    icon = draw_icon()
    logo = draw_logo()
    with open(os.path.join(UI, "icon.svg"), "w") as f:
        f.write(icon.svg("Quor Nelith"))
    with open(os.path.join(UI, "logo.svg"), "w") as f:
        f.write(logo.svg("Quor Nelith"))
    if "--window-icon" in options:
        with open(options["--window-icon"], "wb") as f:
            f.write(window_icon(icon))
    if "--preview" in options:
        preview = options["--preview"]
        os.makedirs(preview, exist_ok=True)
        icon.png(os.path.join(preview, "icon.png"), 10)
        logo.png(os.path.join(preview, "logo.png"), 20)


if __name__ == "__main__":
    main()
