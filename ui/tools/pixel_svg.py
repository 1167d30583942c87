"""A tiny pixel canvas that writes itself out as a crisp-edged SVG.

Each colour becomes one <path> built from horizontal runs of cells, so the
files stay small while every cell stays a square of the view box.
"""

import math


class Canvas:
    """A grid of cells, each an "#rrggbb" colour or None (transparent)."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.cells = [[None] * width for _ in range(height)]

    def get(self, x, y):
        if 0 <= x < self.width and 0 <= y < self.height:
            return self.cells[y][x]
        return None

    def set(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.cells[y][x] = colour

    def sprite(self, x0, y0, rows, palette):
        """Draws an ASCII sprite; characters missing from the palette stay untouched."""
        for dy, row in enumerate(rows):
            for dx, ch in enumerate(row):
                if ch in palette:
                    self.set(x0 + dx, y0 + dy, palette[ch])

    def svg(self, title):
        runs = {}
        order = []
        for y in range(self.height):
            x = 0
            while x < self.width:
                colour = self.cells[y][x]
                if colour is None:
                    x += 1
                    continue
                start = x
                while x < self.width and self.cells[y][x] == colour:
                    x += 1
                if colour not in runs:
                    runs[colour] = []
                    order.append(colour)
                runs[colour].append(f"M{start} {y}h{x - start}v1h-{x - start}z")
        lines = [
            '<svg xmlns="http://www.w3.org/2000/svg" '
            f'viewBox="0 0 {self.width} {self.height}" width="{self.width}" height="{self.height}" '
            'shape-rendering="crispEdges">',
            f"<title>{title}</title>",
        ]
        for colour in order:
            lines.append(f'<path fill="{colour}" d="{"".join(runs[colour])}"/>')
        lines.append("</svg>")
        return "\n".join(lines) + "\n"

    def png(self, path, scale):
        """Writes a scaled preview (needs Pillow); used only while drawing."""
        from PIL import Image

        img = Image.new("RGBA", (self.width * scale, self.height * scale), (40, 40, 40, 255))
        px = img.load()
        for y in range(self.height):
            for x in range(self.width):
                c = self.cells[y][x]
                if c is None:
                    continue
                rgb = tuple(int(c[i:i + 2], 16) for i in (1, 3, 5)) + (255,)
                for sy in range(scale):
                    for sx in range(scale):
                        px[x * scale + sx, y * scale + sy] = rgb
        img.save(path)


# 4 x 4 ordered-dither thresholds in [0, 1).
BAYER4 = [
    [0, 8, 2, 10],
    [12, 4, 14, 6],
    [3, 11, 1, 9],
    [15, 7, 13, 5],
]


def dither(value, x, y, spread=1.0):
    """Rounds a fractional palette index up or down by the ordered-dither pattern.

    A spread below 1 narrows the dithered zone between two tones to that share
    of the step, so most cells get a flat tone and only the seams are mixed.
    """
    base = math.floor(value)
    frac = min(1.0, max(0.0, (value - base - 0.5) / spread + 0.5))
    return base + (1 if frac > (BAYER4[y % 4][x % 4] + 0.5) / 16 else 0)
