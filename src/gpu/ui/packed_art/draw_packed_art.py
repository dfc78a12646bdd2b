#!/usr/bin/env python3
"""Draws the co-op overlay's own art and writes it as two packed images.

    draw_packed_art.py ICONS_OUT ATLAS_OUT [--png FOLDER]

ICONS_OUT gets the party icon strip: "QMIC", uint16 width 896, height 128
and icon count 7 (little-endian), then a zlib stream of the RGBA pixels row
by row from the top. ATLAS_OUT gets the co-op art atlas: "QMCA", uint16
width 2048, height 2048 and rectangle count 14, the 14 rectangles as four
uint16 each (x, y, width, height), then the zlib stream of its RGBA pixels.
With --png the two pictures are also written there as PNG files, to look at.

Every picture is drawn here from circles, rings, strokes and polygons in the
overlay's palette; each shape is evaluated only over the rows and columns it
can touch, its edges smoothed by their distance to the pixel centre. Only
the Python standard library is used.
"""

import math
import struct
import sys
import zlib

# The overlay's palette (8-bit RGB).
ACCENT = (204, 173, 117)
ACCENT_BRIGHT = (245, 224, 179)
PARCHMENT = (204, 196, 179)
GREY = (122, 117, 107)
BONE = (219, 214, 199)
BLOOD = (196, 41, 33)
DARK_BLOOD = (92, 14, 12)
EMBER = (226, 122, 48)
INK = (12, 10, 9)
CARD = (20, 17, 14)

# The grey the overlay gives the co-op art's gold tones.
GREY_TINT = (193, 196, 197)

ICON = 128
ICON_COUNT = 7
ATLAS = 2048
# x, y, width, height of the atlas's pieces, in their stored order.
RECTS = [
    (799, 736, 256, 256), (1057, 736, 256, 256), (1315, 736, 256, 256), (1573, 736, 256, 256),
    (414, 736, 383, 383), (0, 736, 412, 412), (0, 0, 526, 734), (0, 1408, 1020, 84),
    (740, 1150, 752, 121), (425, 1150, 159, 159), (258, 1150, 165, 165), (586, 1150, 152, 152),
    (528, 0, 1232, 700), (0, 1150, 256, 256),
]


class Canvas:
    """RGBA pixels, straight alpha, drawn by blending shapes over them."""

    def __init__(self, width, height):
        self.w = width
        self.h = height
        self.px = bytearray(width * height * 4)

    def blend(self, i, r, g, b, a):
        """Blends colour (r, g, b) at coverage a (0..1) over pixel byte index i."""
        px = self.px
        da = px[i + 3] / 255.0
        oa = a + da * (1.0 - a)
        if oa <= 0.0:
            return
        k = da * (1.0 - a)
        px[i] = int((r * a + px[i] * k) / oa + 0.5)
        px[i + 1] = int((g * a + px[i + 1] * k) / oa + 0.5)
        px[i + 2] = int((b * a + px[i + 2] * k) / oa + 0.5)
        px[i + 3] = int(oa * 255.0 + 0.5)

    def shape(self, box, distance, colour, alpha=1.0, rows=None):
        """Paints the shape whose signed distance (pixels, negative inside) is
        distance(x, y) at pixel centres, over box (x0, y0, x1, y1); rows(y),
        when given, narrows a row to the columns (x0, x1) that can be touched."""
        x0, y0, x1, y1 = box
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.w - 1, int(math.ceil(x1)))
        y1 = min(self.h - 1, int(math.ceil(y1)))
        r, g, b = colour
        for y in range(y0, y1 + 1):
            py = y + 0.5
            spans = rows(py) if rows else ((x0, x1),)
            for s0, s1 in spans:
                s0 = max(x0, int(math.floor(s0)))
                s1 = min(x1, int(math.ceil(s1)))
                i = (y * self.w + s0) * 4
                for x in range(s0, s1 + 1):
                    d = distance(x + 0.5, py)
                    if d < 0.5:
                        c = 0.5 - d
                        self.blend(i, r, g, b, alpha * (c if c < 1.0 else 1.0))
                    i += 4

    # ---- Shapes ----

    def disc(self, cx, cy, radius, colour, alpha=1.0):
        reach = radius + 1.0

        def rows(py):
            dy = py - cy
            if abs(dy) > reach:
                return ()
            half = math.sqrt(reach * reach - dy * dy)
            return ((cx - half - 1, cx + half),)

        self.shape((cx - reach, cy - reach, cx + reach, cy + reach),
                   lambda x, y: math.hypot(x - cx, y - cy) - radius, colour, alpha, rows)

    def ring(self, cx, cy, radius, width, colour, alpha=1.0, start=None, end=None):
        """A ring of the given centre line and width; with start and end
        (radians, clockwise from the right, y down), only that arc, its ends
        cut square."""
        outer = radius + width / 2.0 + 1.0
        inner = radius - width / 2.0 - 1.0

        def rows(py):
            dy = py - cy
            if abs(dy) > outer:
                return ()
            ho = math.sqrt(outer * outer - dy * dy)
            if inner <= 0 or abs(dy) >= inner:
                return ((cx - ho - 1, cx + ho),)
            hi = math.sqrt(inner * inner - dy * dy)
            return ((cx - ho - 1, cx - hi + 1), (cx + hi - 1, cx + ho))

        half = width / 2.0
        if start is None:
            def distance(x, y):
                return abs(math.hypot(x - cx, y - cy) - radius) - half
        else:
            mid = (start + end) / 2.0
            span = (end - start) / 2.0

            def distance(x, y):
                dx, dy = x - cx, y - cy
                rr = math.hypot(dx, dy)
                band = abs(rr - radius) - half
                off = abs(_wrap(math.atan2(dy, dx) - mid)) - span
                return max(band, off * max(rr, 1.0))

        self.shape((cx - outer, cy - outer, cx + outer, cy + outer), distance, colour, alpha, rows)

    def stroke(self, ax, ay, bx, by, width, colour, alpha=1.0):
        """A straight stroke with round ends."""
        half = width / 2.0
        vx, vy = bx - ax, by - ay
        length2 = vx * vx + vy * vy or 1e-9

        def distance(x, y):
            t = ((x - ax) * vx + (y - ay) * vy) / length2
            t = 0.0 if t < 0.0 else 1.0 if t > 1.0 else t
            return math.hypot(x - ax - t * vx, y - ay - t * vy) - half

        reach = half + 1.0
        box = (min(ax, bx) - reach, min(ay, by) - reach, max(ax, bx) + reach, max(ay, by) + reach)
        rows = None
        if abs(vy) > 1e-6:
            # The columns a row can touch: where the centre line crosses the
            # row's band widened by the reach across the stroke's slope.
            slope = vx / vy
            grow = reach * math.sqrt(1.0 + slope * slope)

            def rows(py):
                t0 = (py - reach - ay) / vy
                t1 = (py + reach - ay) / vy
                lo, hi = sorted((max(0.0, min(1.0, t0)), max(0.0, min(1.0, t1))))
                xa, xb = ax + lo * vx, ax + hi * vx
                return ((min(xa, xb) - grow - 1, max(xa, xb) + grow),)
        self.shape(box, distance, colour, alpha, rows)

    def polyline(self, points, width, colour, alpha=1.0, closed=False):
        pairs = list(zip(points, points[1:]))
        if closed:
            pairs.append((points[-1], points[0]))
        for (ax, ay), (bx, by) in pairs:
            self.stroke(ax, ay, bx, by, width, colour, alpha)

    def polygon(self, points, colour, alpha=1.0):
        """A filled convex polygon (points in either winding)."""
        n = len(points)
        area = sum(points[k][0] * points[(k + 1) % n][1] - points[(k + 1) % n][0] * points[k][1]
                   for k in range(n))
        sign = 1.0 if area > 0 else -1.0
        edges = []
        for k in range(n):
            (ax, ay), (bx, by) = points[k], points[(k + 1) % n]
            ex, ey = bx - ax, by - ay
            length = math.hypot(ex, ey) or 1e-9
            # Outward normal for the polygon's winding.
            nx, ny = sign * ey / length, -sign * ex / length
            edges.append((nx, ny, nx * ax + ny * ay))

        def distance(x, y):
            return max(nx * x + ny * y - c for nx, ny, c in edges)

        xs = [p[0] for p in points]
        ys = [p[1] for p in points]
        self.shape((min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1), distance, colour, alpha)

    def diamond(self, cx, cy, radius, colour, alpha=1.0):
        self.polygon([(cx, cy - radius), (cx + radius, cy), (cx, cy + radius), (cx - radius, cy)], colour, alpha)

    def diamond_outline(self, cx, cy, radius, width, colour, alpha=1.0):
        self.polyline([(cx, cy - radius), (cx + radius, cy), (cx, cy + radius), (cx - radius, cy)], width, colour,
                      alpha, closed=True)

    def fill_rows(self, x0, y0, x1, y1, colour_of_row):
        """Opaque or translucent rows [x0, x1) from y0 to y1 (exclusive), each
        row one colour (r, g, b, a) replacing what was there."""
        for y in range(y0, y1):
            r, g, b, a = colour_of_row(y)
            row = bytes((r, g, b, a)) * (x1 - x0)
            i = (y * self.w + x0) * 4
            self.px[i:i + len(row)] = row

    def paste(self, other, x, y):
        for row in range(other.h):
            src = row * other.w * 4
            dst = ((y + row) * self.w + x) * 4
            self.px[dst:dst + other.w * 4] = other.px[src:src + other.w * 4]

    def greyed(self, tint):
        """The recolouring the overlay gives the co-op art: warm tones (gold,
        orange, brown) become the tint scaled by their luminance, reckoned
        in single precision step by step as the overlay reckons it."""
        px = self.px
        for i in range(0, len(px), 4):
            r, g, b = px[i], px[i + 1], px[i + 2]
            if r >= g >= b and r - b >= 13 and 10 * (r - g) < 7 * (r - b):
                y = _f32(_f32(_f32(_f32(0.299) * r) + _f32(_f32(0.587) * g)) + _f32(_f32(0.114) * b))
                for k in range(3):
                    px[i + k] = int(min(_f32(_f32(_f32(tint[k] * y) / 176.7919921875) + 0.5), 255.0))


def _f32(value):
    """The value rounded to single precision."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def _wrap(angle):
    return (angle + math.pi) % (2.0 * math.pi) - math.pi


# ---- The party icons (128 x 128 each) ----

def icon_here(c):
    m = ICON / 2.0
    c.diamond(m, m, 47, INK, 0.7)
    c.diamond_outline(m, m, 42, 6, ACCENT)
    c.diamond(m, m, 30, BONE)
    c.diamond(m, m, 12, ACCENT_BRIGHT)


def icon_down(c):
    m = ICON / 2.0
    c.disc(m, m, 52, INK, 0.85)
    # The revive arc is drawn over the ring at radius 46 by the overlay.
    c.ring(m, m, 46, 7, DARK_BLOOD, 0.9)
    c.diamond(m, m, 28, BLOOD)
    c.polyline([(m - 6, m - 24), (m + 4, m - 6), (m - 5, m + 6), (m + 6, m + 24)], 4, INK, 0.9)


def icon_dead(c):
    m = ICON / 2.0
    c.diamond(m, m, 47, INK, 0.6)
    c.diamond_outline(m, m, 42, 4, GREY, 0.8)
    c.stroke(m - 20, m - 20, m + 20, m + 20, 9, GREY)
    c.stroke(m + 20, m - 20, m - 20, m + 20, 9, GREY)


def icon_strike(c):
    m = ICON / 2.0
    c.disc(m, m, 56, INK, 0.55)
    c.stroke(38, 90, 92, 36, 12, BONE)
    c.polygon([(86, 30), (100, 28), (98, 42), (92, 36)], BONE)
    c.stroke(30, 70, 58, 98, 9, ACCENT)
    c.stroke(28, 100, 42, 86, 10, DARK_BLOOD)


def icon_give_up(c):
    m = ICON / 2.0
    c.disc(m, m, 56, INK, 0.55)
    # A lamp's flame over its bowl.
    c.disc(m, 74, 22, EMBER)
    c.polygon([(m - 20, 66), (m, 22), (m + 20, 66)], EMBER)
    c.disc(m, 78, 12, ACCENT_BRIGHT)
    c.polygon([(m - 10, 74), (m, 46), (m + 10, 74)], ACCENT_BRIGHT)
    c.stroke(m - 30, 104, m + 30, 104, 8, ACCENT)


def icon_ring(c):
    m = ICON / 2.0
    c.disc(m, m, 62, INK, 0.9)
    c.ring(m, m, 48, 12, (44, 39, 35))
    c.ring(m, m, 60.5, 2.5, ACCENT, 0.7)
    c.ring(m, m, 35, 1.5, ACCENT, 0.35)


def party_icons():
    strip = Canvas(ICON * ICON_COUNT, ICON)
    here = Canvas(ICON, ICON)
    icon_here(here)
    # A member elsewhere: the same mark in the grey the co-op art's gold takes.
    elsewhere = Canvas(ICON, ICON)
    elsewhere.px[:] = here.px
    elsewhere.greyed(GREY_TINT)
    cells = [here]
    for draw in (icon_down, icon_dead):
        cell = Canvas(ICON, ICON)
        draw(cell)
        cells.append(cell)
    cells.append(elsewhere)
    for draw in (icon_strike, icon_give_up, icon_ring):
        cell = Canvas(ICON, ICON)
        draw(cell)
        cells.append(cell)
    for k, cell in enumerate(cells):
        strip.paste(cell, k * ICON, 0)
    return strip


# ---- The co-op art pieces ----

RUNES = [
    [[(0.5, 0.14), (0.5, 0.86)], [(0.24, 0.2), (0.5, 0.46), (0.76, 0.2)]],
    [[(0.38, 0.14), (0.38, 0.86)], [(0.38, 0.3), (0.68, 0.5), (0.38, 0.7)]],
    [[(0.5, 0.14), (0.8, 0.5), (0.5, 0.86), (0.2, 0.5), (0.5, 0.14)], [(0.5, 0.38), (0.5, 0.62)]],
    [[(0.3, 0.14), (0.3, 0.86)], [(0.7, 0.14), (0.7, 0.86)], [(0.3, 0.2), (0.7, 0.56)], [(0.7, 0.2), (0.3, 0.56)]],
]


def rune(c, number):
    side = c.w
    for width, colour, alpha in ((34, INK, 0.55), (19, BONE, 1.0)):
        for line in RUNES[number]:
            c.polyline([(x * side, y * side) for x, y in line], width, colour, alpha)


def seal_core(c, m):
    c.disc(m, m, 176, CARD, 0.94)
    c.ring(m, m, 172, 10, ACCENT)
    c.ring(m, m, 150, 4, ACCENT, 0.8)
    c.ring(m, m, 120, 2, ACCENT, 0.35)
    for k in range(24):
        a = k * math.pi / 12.0
        r0, r1 = (154, 166) if k % 2 else (153, 168)
        c.stroke(m + r0 * math.cos(a), m + r0 * math.sin(a), m + r1 * math.cos(a), m + r1 * math.sin(a),
                 4 if k % 2 else 6, ACCENT)


def seal(c):
    seal_core(c, c.w / 2.0)


def seal_marked(c):
    m = c.w / 2.0
    seal_core(c, m)
    c.ring(m, m, 192, 10, BLOOD)
    for k in range(8):
        a = k * math.pi / 4.0 + math.pi / 8.0
        c.diamond(m + 192 * math.cos(a), m + 192 * math.sin(a), 11, BLOOD)


def card(c):
    w, h = c.w, c.h
    inset = 6
    c.fill_rows(inset, inset, w - inset, h - inset, lambda y: CARD + (255,))
    for d, width, alpha in ((16, 3.0, 1.0), (25, 1.5, 0.6)):
        c.polyline([(d, d), (w - d, d), (w - d, h - d), (d, h - d)], width, ACCENT, alpha, closed=True)
    # Corner brackets and marks, inside the 84-pixel corners.
    for sx, x in ((1, 0), (-1, w)):
        for sy, y in ((1, 0), (-1, h)):
            c.polyline([(x + sx * 36, y + sy * 60), (x + sx * 36, y + sy * 36), (x + sx * 60, y + sy * 36)], 3,
                       ACCENT)
            c.diamond(x + sx * 16, y + sy * 16, 9, ACCENT_BRIGHT)
    # The top crest (x 187..339, y 0..143) and the bottom one (x 126..405, y 650..734).
    m = w / 2.0
    c.diamond(m, 16, 20, CARD)
    c.diamond_outline(m, 16, 20, 3, ACCENT)
    c.diamond(m, 16, 8, ACCENT_BRIGHT)
    c.polyline([(m - 44, 46), (m, 60), (m + 44, 46)], 2.5, ACCENT, 0.9)
    c.stroke(m - 44, 70, m + 44, 70, 2, ACCENT, 0.6)
    c.diamond(m, 70, 5, ACCENT)
    for sx in (-1, 1):
        c.stroke(m + sx * 30, h - 16, m + sx * 118, h - 16, 5, CARD)
        c.diamond(m + sx * 70, h - 16, 7, ACCENT_BRIGHT)
        c.diamond(m + sx * 118, h - 16, 5, ACCENT)
    c.diamond(m, h - 16, 16, CARD)
    c.diamond_outline(m, h - 16, 16, 3, ACCENT)
    c.diamond(m, h - 16, 6, BLOOD)


def divider(c):
    w, h = c.w, c.h
    m, y = w / 2.0, h / 2.0
    for x0, x1 in ((40, m - 30), (m + 30, w - 40)):
        steps = 24
        for k in range(steps):
            a = x0 + (x1 - x0) * k / steps
            b = x0 + (x1 - x0) * (k + 1) / steps
            # Brightest next to the centre, fading out to the ends.
            t = (k + 0.5) / steps
            near = t if x0 < m else 1.0 - t
            c.stroke(a, y, b, y, 3, ACCENT, 0.15 + 0.85 * near)
    c.diamond_outline(m, y, 22, 3, ACCENT)
    c.diamond(m, y, 10, ACCENT_BRIGHT)
    for sx in (-1, 1):
        c.diamond(m + sx * 62, y, 7, ACCENT)
        c.diamond(m + sx * 110, y, 4, ACCENT, 0.8)


def flourish(c):
    w, h = c.w, c.h
    m, y = w / 2.0, h / 2.0
    for sx in (-1, 1):
        steps = 16
        for k in range(steps):
            a = m + sx * (40 + 300 * k / steps)
            b = m + sx * (40 + 300 * (k + 1) / steps)
            c.stroke(a, y, b, y, 3, ACCENT, 1.0 - 0.8 * (k + 0.5) / steps)
        # A curl above and one below, each an arc of a circle.
        cx = m + sx * 110
        c.ring(cx, y - 26, 26, 3.5, ACCENT, 1.0, 0.0, math.pi)
        c.ring(cx + sx * 64, y + 24, 24, 3, ACCENT, 0.8, math.pi, 2.0 * math.pi)
        c.diamond(m + sx * 200, y, 6, ACCENT_BRIGHT)
    c.diamond(m, y, 30, CARD)
    c.diamond_outline(m, y, 30, 4, ACCENT)
    c.diamond(m, y, 13, ACCENT_BRIGHT)


def marked_sign(c):
    m = c.w / 2.0
    c.disc(m, m, 70, INK, 0.7)
    c.disc(m, m, 62, BLOOD)
    c.ring(m, m, 62, 5, ACCENT)
    c.polyline([(m - 28, m + 2), (m - 8, m + 24), (m + 30, m - 24)], 14, BONE)


def leader_mark(c):
    m = c.w / 2.0
    crown = [(m - 58, 118), (m - 62, 50), (m - 30, 84), (m, 34), (m + 30, 84), (m + 62, 50), (m + 58, 118)]
    c.polyline(crown + [crown[0]], 16, INK, 0.6)
    for left, top, right in ((crown[0], crown[1], crown[2]), (crown[2], crown[3], crown[4]),
                             (crown[4], crown[5], crown[6])):
        c.polygon([left, top, right, (right[0], 118), (left[0], 118)], ACCENT)
    c.polygon([(m - 58, 104), (m + 58, 104), (m + 58, 126), (m - 58, 126)], ACCENT)
    c.stroke(m - 52, 134, m + 52, 134, 6, ACCENT_BRIGHT)
    for x, y in (crown[1], crown[3], crown[5]):
        c.disc(x, y - 4, 8, ACCENT_BRIGHT)
    c.diamond(m, 96, 9, BLOOD)


def invitation(c):
    w, h = c.w, c.h
    x0, y0, x1, y1 = 14, 34, w - 14, h - 34
    c.polygon([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], PARCHMENT)
    c.polyline([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], 5, ACCENT, 1.0, closed=True)
    c.polyline([(x0 + 3, y0 + 3), (w / 2.0, (y0 + y1) / 2.0 + 6), (x1 - 3, y0 + 3)], 5, GREY)
    c.disc(w / 2.0, (y0 + y1) / 2.0 + 10, 15, BLOOD)
    c.diamond(w / 2.0, (y0 + y1) / 2.0 + 10, 6, DARK_BLOOD)


def banner(c):
    """A framed title banner (the atlas keeps a place for it)."""
    w, h = c.w, c.h
    c.fill_rows(8, 8, w - 8, h - 8, lambda y: (
        int(CARD[0] + 14 * (1 - y / h)), int(CARD[1] + 12 * (1 - y / h)), int(CARD[2] + 10 * (1 - y / h)), 235))
    for d, width, alpha in ((20, 3.0, 1.0), (30, 1.5, 0.6)):
        c.polyline([(d, d), (w - d, d), (w - d, h - d), (d, h - d)], width, ACCENT, alpha, closed=True)
    for x, y in ((20, 20), (w - 20, 20), (20, h - 20), (w - 20, h - 20)):
        c.diamond(x, y, 11, ACCENT_BRIGHT)
    m = w / 2.0
    c.diamond(m, 20, 22, CARD)
    c.diamond_outline(m, 20, 22, 3, ACCENT)
    c.diamond(m, h - 20, 22, CARD)
    c.diamond_outline(m, h - 20, 22, 3, ACCENT)


def cog(c):
    m = c.w / 2.0
    for width, colour, alpha in ((8, INK, 0.5), (0, BONE, 1.0)):
        grow = width / 2.0
        for k in range(8):
            a = k * math.pi / 4.0
            r0, r1 = 78 - grow, 112 + grow
            h0, h1 = 0.26 + grow / 100.0, 0.17 + grow / 150.0
            c.polygon([(m + r0 * math.cos(a - h0), m + r0 * math.sin(a - h0)),
                       (m + r1 * math.cos(a - h1), m + r1 * math.sin(a - h1)),
                       (m + r1 * math.cos(a + h1), m + r1 * math.sin(a + h1)),
                       (m + r0 * math.cos(a + h0), m + r0 * math.sin(a + h0))], colour, alpha)
        c.ring(m, m, 62, 50 + width, colour, alpha)
    c.ring(m, m, 36, 3, ACCENT)


PIECES = [lambda c: rune(c, 0), lambda c: rune(c, 1), lambda c: rune(c, 2), lambda c: rune(c, 3),
          seal, seal_marked, card, divider, flourish, marked_sign, leader_mark, invitation, banner, cog]


def coop_atlas():
    atlas = Canvas(ATLAS, ATLAS)
    for (x, y, w, h), draw in zip(RECTS, PIECES):
        piece = Canvas(w, h)
        draw(piece)
        atlas.paste(piece, x, y)
    return atlas


# ---- Packing ----

def packed_icons(strip):
    return b"QMIC" + struct.pack("<HHH", strip.w, strip.h, ICON_COUNT) + zlib.compress(bytes(strip.px), 9)


def packed_atlas(atlas):
    head = b"QMCA" + struct.pack("<HHH", atlas.w, atlas.h, len(RECTS))
    for rect in RECTS:
        head += struct.pack("<HHHH", *rect)
    return head + zlib.compress(bytes(atlas.px), 9)


def write_png(path, canvas):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    rows = b"".join(b"\0" + bytes(canvas.px[y * canvas.w * 4:(y + 1) * canvas.w * 4]) for y in range(canvas.h))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)) +
                  chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b""))


def main(argv):
    if len(argv) not in (3, 5) or (len(argv) == 5 and argv[3] != "--png"):
        sys.stderr.write(__doc__)
        return 2
    strip = party_icons()
    atlas = coop_atlas()
    for path, data in ((argv[1], packed_icons(strip)), (argv[2], packed_atlas(atlas))):
        with open(path, "wb") as out:
            out.write(data)
    if len(argv) == 5:
        write_png(argv[4] + "/party_icons.png", strip)
        write_png(argv[4] + "/coop_art.png", atlas)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
