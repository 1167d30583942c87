#!/usr/bin/python3
"""Paints the launcher's backdrop, ui/bg.jpg: a wide landscape under an amber sky.

The scene is drawn as pixel art at a quarter of the final size (350 x 197),
then enlarged four times without smoothing to 1400 x 788 and written as a
progressive JPEG. Everything is seeded, so the picture is the same on every run.

Needs Debian's python3-numpy and python3-pil:
    /usr/bin/python3 ui/tools/make_bg.py [output.jpg]
"""

import os
import sys

import numpy as np
from PIL import Image

W, H = 350, 197
SCALE = 4
HORIZON = 112  # row of the far plain
SUN = (236.0, 100.0)

rng = np.random.default_rng(711)

BAYER4 = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16.0 + 1 / 32


def hex_rgb(h):
    return np.array([int(h[i:i + 2], 16) for i in (1, 3, 5)], dtype=np.float64)


def palette(*colours):
    return np.array([hex_rgb(c) for c in colours])


def bayer(h, w):
    return np.tile(BAYER4, (h // 4 + 1, w // 4 + 1))[:h, :w]


def ramp(pal, t, spread=0.6):
    """Maps t in [0, 1] to palette entries with ordered dithering at the seams only."""
    h, w = t.shape
    pos = np.clip(t, 0.0, 1.0) * (len(pal) - 1)
    base = np.floor(pos)
    frac = np.clip((pos - base - 0.5) / spread + 0.5, 0.0, 1.0)
    idx = base + (frac > bayer(h, w))
    return pal[np.clip(idx, 0, len(pal) - 1).astype(int)]


def noise1d(n, cells, octaves, persistence=0.5, seed_shift=0):
    """Fractal value noise along one axis, roughly in [-1, 1]."""
    local = np.random.default_rng(1000 + seed_shift)
    out = np.zeros(n)
    amp, total = 1.0, 0.0
    for o in range(octaves):
        k = cells * (2 ** o)
        knots = local.uniform(-1, 1, k + 2)
        x = np.linspace(0, k, n, endpoint=False)
        i = x.astype(int)
        f = x - i
        f = f * f * (3 - 2 * f)
        out += amp * (knots[i] * (1 - f) + knots[i + 1] * f)
        total += amp
        amp *= persistence
    return out / total


def noise2d(h, w, cy, cx, octaves, seed_shift=0):
    """Fractal value noise over the picture, in [0, 1]; cy, cx are the coarsest grid sizes."""
    local = np.random.default_rng(2000 + seed_shift)
    out = np.zeros((h, w))
    amp, total = 1.0, 0.0
    for o in range(octaves):
        gy, gx = cy * 2 ** o, cx * 2 ** o
        grid = local.uniform(0, 1, (gy + 2, gx + 2))
        y = np.linspace(0, gy, h, endpoint=False)
        x = np.linspace(0, gx, w, endpoint=False)
        iy, ix = y.astype(int), x.astype(int)
        fy, fx = y - iy, x - ix
        fy = (fy * fy * (3 - 2 * fy))[:, None]
        fx = (fx * fx * (3 - 2 * fx))[None, :]
        a = grid[iy][:, ix]
        b = grid[iy][:, ix + 1]
        c = grid[iy + 1][:, ix]
        d = grid[iy + 1][:, ix + 1]
        out += amp * ((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy)
        total += amp
        amp *= 0.5
    return out / total


def paint(img, mask, colour):
    img[mask] = colour


def sky(img):
    pal = palette("#1d1533", "#2c1a3e", "#431f43", "#5f2744", "#7c3042", "#9b3c3c",
                  "#b94c35", "#d4612f", "#e8792f", "#f59238", "#fdab47", "#ffc25e",
                  "#ffd685", "#ffe6ad")
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    t = (yy / HORIZON) ** 1.25 * 0.86
    # A warm glow around the low sun, wider sideways than upwards.
    d = np.sqrt(((xx - SUN[0]) / 1.9) ** 2 + (yy - SUN[1]) ** 2)
    t += 0.30 * np.exp(-d / 34.0)
    img[:] = ramp(pal, t)
    return pal


def clouds(img):
    """Long bands of cloud, lit from below by the sun."""
    n = noise2d(H, W, 6, 3, 4, seed_shift=1)
    streak = noise2d(H, W, 24, 2, 2, seed_shift=2)
    yy = np.mgrid[0:H, 0:W][0].astype(np.float64)
    band = np.exp(-((yy - 38) / 16.0) ** 2) * 0.9 + np.exp(-((yy - 74) / 8.0) ** 2) * 0.7
    density = (n * 0.7 + streak * 0.5) * band
    shape = density > 0.52
    core = density > 0.60
    lit = np.zeros_like(shape)
    lit[1:] = shape[1:] & ~shape[:-1]  # the top rim
    under = np.zeros_like(shape)
    under[:-1] = shape[:-1] & ~shape[1:]  # the lower rim, facing the sun
    low = yy > 60
    paint(img, shape & ~low, hex_rgb("#5a2542"))
    paint(img, core & ~low, hex_rgb("#3f1d3d"))
    paint(img, shape & low, hex_rgb("#c2553a"))
    paint(img, core & low, hex_rgb("#a5443a"))
    paint(img, under & ~low, hex_rgb("#d9653a"))
    paint(img, under & low, hex_rgb("#ffb05a"))
    paint(img, lit & ~low, hex_rgb("#7a3148"))


def disc(cx, cy, r):
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float64)
    return (xx + 0.5 - cx) ** 2 + (yy + 0.5 - cy) ** 2 <= r * r, xx + 0.5 - cx, yy + 0.5 - cy


def ringed_planet(img):
    """A huge pale planet hanging in the haze, its rings tilted across it."""
    cx, cy, r = 292.0, 46.0, 30.0
    inside, dx, dy = disc(cx, cy, r)
    tilt = np.radians(-14)
    u = dx * np.cos(tilt) + dy * np.sin(tilt)
    v = -dx * np.sin(tilt) + dy * np.cos(tilt)
    e = np.sqrt((u / 58.0) ** 2 + (v / 11.0) ** 2)
    ring = ((e > 0.70) & (e < 0.86)) | ((e > 0.89) & (e < 1.0))
    back = ring & (v < 0) & ~inside
    front = ring & (v >= 0)
    paint(img, back, hex_rgb("#d98a6a"))
    pal = palette("#a8504a", "#c0665a", "#d6806a", "#e89c7c", "#f4b894", "#fcd3ac")
    nx, ny = dx / r, dy / r
    nz = np.sqrt(np.clip(1 - nx * nx - ny * ny, 0, 1))
    lam = -0.5 * nx + 0.35 * ny + 0.8 * nz  # lit from the low sun at the lower left
    bands = 0.10 * np.sin(v / r * 11.0)
    t = np.clip((lam + 0.2) / 1.2 + bands, 0, 1)
    shade = ramp(pal, t)
    img[inside] = shade[inside]
    # The ring's shadow on the planet, just above its front half.
    shadow = np.zeros_like(front)
    shadow[:-2] = front[2:]
    shadow &= inside & ~front
    img[shadow] = img[shadow] * 0.82
    paint(img, front & ((e > 0.70) & (e < 0.86)), hex_rgb("#f7c79c"))
    paint(img, front & ((e > 0.89) & (e < 1.0)), hex_rgb("#ffe0b8"))


def moon(img):
    inside, dx, dy = disc(128.0, 30.0, 6.0)
    crescent = inside & ((dx + 2.5) ** 2 + (dy - 1.5) ** 2 > 30.0)
    paint(img, inside, hex_rgb("#6b3550"))
    paint(img, crescent, hex_rgb("#ffd9a8"))


def sun(img):
    inside, dx, dy = disc(SUN[0], SUN[1], 11.0)
    paint(img, inside, hex_rgb("#fff0c8"))
    inner, _, _ = disc(SUN[0], SUN[1], 8.0)
    paint(img, inner, hex_rgb("#fffaf0"))
    # Thin bands of haze cut across the disc.
    for row in (104, 107, 109):
        m = inside.copy()
        m[:row] = False
        m[row + 1:] = False
        paint(img, m, hex_rgb("#ffd685"))


def ridge(n_cells, octaves, base, amp, seed, mesa=0.0, persistence=0.5):
    h = noise1d(W, n_cells, octaves, persistence, seed)
    if mesa > 0:
        # Flatten the tops into plateaus, as wind-cut mesas have.
        top = np.quantile(h, 1 - mesa)
        h = np.where(h > top, top + (h - top) * 0.12, h)
    return base - h * amp


def layer(img, heights, fill, rim=None, rim_side=None, shade=None):
    yy = np.mgrid[0:H, 0:W][0]
    top = np.round(heights).astype(int)
    mask = yy >= top[None, :]
    img[mask] = fill
    if shade is not None:
        # Slopes turned away from the sun are a step darker.
        slope = np.gradient(heights)
        away = (slope < -0.15) if rim_side == "right" else (slope > 0.15)
        dark = mask & away[None, :] & (yy <= top[None, :] + 6)
        img[dark] = shade
    if rim is not None:
        slope = np.gradient(heights)
        facing = (slope > 0.1) if rim_side == "right" else (slope < -0.1)
        rim_mask = (yy == top[None, :]) & facing[None, :]
        img[rim_mask] = rim
    return mask


def landscape(img):
    xs = np.arange(W)
    # Distance fades everything into the horizon's haze.
    farthest = ridge(7, 6, HORIZON - 16, 14, seed=7, persistence=0.6)
    # A saddle in the ranges lets the sun show between them.
    notch = np.clip(44 - np.abs(xs - SUN[0]), 0, None)
    farthest = farthest + notch * 0.3
    layer(img, farthest, hex_rgb("#eb9a5c"))
    far = ridge(4, 6, HORIZON - 12, 30, seed=3, persistence=0.58)
    far = far + notch * 0.45
    layer(img, far, hex_rgb("#d4744b"), rim=hex_rgb("#ffc27a"), rim_side="right",
          shade=hex_rgb("#c26847"))
    mid = ridge(5, 5, HORIZON + 2, 30, seed=4, mesa=0.3)
    layer(img, mid, hex_rgb("#a0503f"), rim=hex_rgb("#e8915e"), rim_side="right",
          shade=hex_rgb("#8c4539"))
    # A plain with a shallow lake that mirrors the sky.
    plain = np.full(W, float(HORIZON + 6))
    layer(img, plain, hex_rgb("#6e3240"))
    lake = np.zeros((H, W), dtype=bool)
    lake_top = HORIZON + 8
    span = (xs > 120) & (xs < 340)
    lake_rows = np.arange(lake_top, lake_top + 9)
    wobble = noise1d(W, 12, 2, 0.5, 9) * 18
    for i, row in enumerate(lake_rows):
        inset = i * 4 + 10
        lake[row, span & (xs > 120 + inset + wobble) & (xs < 340 - inset * 0.6 + wobble)] = True
    sky_rows = img[lake_top - 30:lake_top - 30 + 9][::-1].copy()
    for i, row in enumerate(lake_rows):
        img[row, lake[row]] = sky_rows[i][lake[row]] * 0.78
    # Glints of the sun on the water.
    for i, row in enumerate(lake_rows):
        width = 9 - i
        glint = lake[row] & (np.abs(xs - SUN[0] + (i % 2) * 2) < width)
        glint &= (xs + row * 3) % 5 != 0
        img[row, glint] = hex_rgb("#ffe6ad")
    near = ridge(3, 6, HORIZON + 26, 24, seed=5, persistence=0.55)
    near = np.where(xs < 150, near - (150 - xs) * 0.18, near)
    layer(img, near, hex_rgb("#3e1a2f"), rim=hex_rgb("#b2503d"), rim_side="right",
          shade=hex_rgb("#32152a"))
    ground = ridge(6, 4, HORIZON + 52, 8, seed=6)
    layer(img, ground, hex_rgb("#211020"), rim=hex_rgb("#5e2838"), rim_side="right")
    return near


def spires(img, near):
    """Tall rock needles on the near ridge, lit on their sunward side."""
    wobble = noise1d(400, 40, 3, 0.5, 11)
    for n, (x0, height, width) in enumerate([(38, 46, 11), (55, 28, 8), (316, 40, 10), (331, 24, 7)]):
        base = int(near[x0]) + 3
        for dy in range(height):
            y = base - dy
            k = dy / height
            w = width * (1 - k) ** 0.6 + 1.5 + wobble[(dy // 3 + n * 97) % 400] * 1.2
            left = int(round(x0 - w / 2 + wobble[(dy // 4 + n * 31) % 400]))
            right = int(round(x0 + w / 2))
            for x in range(left, right + 1):
                if 0 <= x < W and 0 <= y < H:
                    img[y, x] = hex_rgb("#3a182d")
            # The sunward edge catches the light.
            if 0 <= right < W and 0 <= y < H and k < 0.97:
                img[y, right] = hex_rgb("#b8553d")


def outpost(img, near):
    """A small settlement with lit windows and a mast on the near ridge."""
    x0 = 198
    ground = int(min(near[x0:x0 + 30])) + 1
    dark = hex_rgb("#2a1226")
    lit = hex_rgb("#ffd27a")
    for (dx, w, h) in [(0, 8, 6), (9, 5, 9), (15, 10, 5), (26, 4, 7)]:
        img[ground - h:ground + 6, x0 + dx:x0 + dx + w] = dark
        img[ground - h, x0 + dx:x0 + dx + w] = hex_rgb("#6b2d3a")
    # A dome.
    for dy in range(5):
        half = int(round(np.sqrt(max(0.0, 25 - (dy + 0.5) ** 2))))
        img[ground - 6 - dy, x0 + 20 - half:x0 + 20 + half] = dark
    for (wx, wy) in [(2, 3), (5, 3), (11, 5), (11, 2), (18, 2), (22, 2), (27, 4)]:
        img[ground - wy, x0 + wx] = lit
    mast_x = x0 + 11
    img[ground - 22:ground - 9, mast_x] = dark
    img[ground - 23, mast_x] = hex_rgb("#ff5a3c")
    img[ground - 16, mast_x - 2:mast_x + 3] = dark


def ships(img):
    """A far ship with its contrail, crossing the sky."""
    x, y = 170, 58
    for i in range(70):
        cx, cy = x - i, y + i // 6
        if 0 <= cx < W and (i < 30 or (i * 7) % 3):
            img[cy, cx] = img[cy, cx] * 0.55 + hex_rgb("#ffe6c0") * 0.45
    img[y, x:x + 3] = hex_rgb("#2a1a30")
    img[y - 1, x + 1] = hex_rgb("#2a1a30")
    img[y, x + 3] = hex_rgb("#fff1c8")


def stars(img):
    """A few stars still showing at the top of the sky."""
    for _ in range(60):
        x = int(rng.integers(0, W))
        y = int(rng.integers(0, 34))
        if rng.random() < 0.35:
            img[y, x] = hex_rgb("#f5d9e8")
        else:
            img[y, x] = img[y, x] * 0.5 + hex_rgb("#d8b6d6") * 0.5


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "bg.jpg")
    img = np.zeros((H, W, 3))
    sky(img)
    stars(img)
    clouds(img)
    moon(img)
    ringed_planet(img)
    sun(img)
    ships(img)
    near = landscape(img)
    spires(img, near)
    outpost(img, near)
    big = np.repeat(np.repeat(np.clip(img, 0, 255).astype(np.uint8), SCALE, axis=0), SCALE, axis=1)
    Image.fromarray(big, "RGB").save(out, "JPEG", quality=84, progressive=True, optimize=True,
                                     subsampling=2)
    print(f"{out}: {big.shape[1]} x {big.shape[0]}, {os.path.getsize(out)} bytes")


if __name__ == "__main__":
    main()
