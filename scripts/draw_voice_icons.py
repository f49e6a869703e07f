#!/usr/bin/env python3
"""Draws the clip edit pictures of the audio panel's voice tiles and the background blur tiles as
PNG files (no third-party art).

One picture per voice effect, each saying what the effect does: an echo's fading arcs, a man's and
a woman's head with a low and a high wave, a cartoon face (and the same face running), a horned
monster, a sound ringing in a room, a wah pedal under a swelling wave. They are drawn like the other
clip edit tiles: 50 x 50 (twice the 25 pixels the tile shows them at), a light glyph with blue on
the panel's dark square. The shapes come from draw_browser_icons.py.

The four background blur tiles show what the choice does: a landscape clip across the middle of a
square canvas, sharp, over a blurred copy of itself filling the canvas, more blurred from tile to
tile (120 x 120, twice the 60 pixels of the tile's icon).
Run from the repository root: python3 scripts/draw_voice_icons.py
"""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from draw_browser_icons import disc, render, rounded_rect, segment, triangle, write_png  # noqa: E402

SIZE = 50
FOLDER = "res/images/clipEdit"

DARK = (37, 37, 41, 255)
GREY = (200, 200, 200, 255)
BLUE = (0, 122, 255, 255)
WHITE = (255, 255, 255, 255)
HAIR = (120, 120, 128, 255)


def square():
    return (DARK, [lambda x, y: True])


def arc(cx, cy, radius, width, start_deg, end_deg):
    """A ring piece between two angles (degrees, -180 ... 180, y down), with round ends."""
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > width / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx))
        return start_deg <= angle <= end_deg
    ends = []
    for a in (start_deg, end_deg):
        ends.append(disc(cx + radius * math.cos(math.radians(a)), cy + radius * math.sin(math.radians(a)), width / 2))
    return [inside] + ends


def ellipse(cx, cy, rx, ry):
    def inside(x, y):
        return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
    return inside


def clipped(shape, x0, y0, x1, y1):
    def inside(x, y):
        return x0 <= x <= x1 and y0 <= y <= y1 and shape(x, y)
    return inside


def polyline(points, width):
    return [segment(ax, ay, bx, by, width) for (ax, ay), (bx, by) in zip(points, points[1:])] + \
           [disc(x, y, width / 2) for x, y in points]


def wave(x0, x1, cy, amplitude, periods, width, envelope=None, steps=48):
    """A sine line from x0 to x1; `envelope(t)` (t 0 ... 1) scales its height along the way."""
    points = []
    for i in range(steps + 1):
        t = i / steps
        scale = envelope(t) if envelope else 1.0
        points.append((x0 + (x1 - x0) * t, cy - amplitude * scale * math.sin(2 * math.pi * periods * t)))
    return polyline(points, width)


def person(cx, long_hair):
    """Hair, and a head and shoulders seen from the front; long hair falls to the shoulders."""
    body = [disc(cx, 20, 7.5), clipped(ellipse(cx, 45, 13, 11), 0, 0, SIZE, 44), segment(cx, 24, cx, 34, 6)]
    cap = [clipped(disc(cx, 19.5, 8.7), 0, 9, SIZE, 17)]
    back = [disc(cx, 19, 9.8), rounded_rect(cx - 10, 18, cx + 10, 35, 4)] if long_hair else []
    return [(HAIR, back), (GREY, body), (HAIR, cap)]


def cartoon_face(cx, cy, r):
    """A round face with round ears, big eyes and a wide smile."""
    ear = r * 0.55
    face = [disc(cx - r * 0.85, cy - r * 0.85, ear), disc(cx + r * 0.85, cy - r * 0.85, ear), disc(cx, cy, r)]
    eyes = [ellipse(cx - r * 0.38, cy - r * 0.2, r * 0.28, r * 0.36), ellipse(cx + r * 0.38, cy - r * 0.2, r * 0.28, r * 0.36)]
    pupils = [disc(cx - r * 0.3, cy - r * 0.12, r * 0.14), disc(cx + r * 0.46, cy - r * 0.12, r * 0.14)]
    smile = arc(cx, cy + r * 0.05, r * 0.55, r * 0.14, 25, 155)
    return face, eyes, pupils, smile


def echo():
    source = [disc(11, 25, 4.5)]
    layers = [square(), (BLUE, source)]
    for radius, alpha in ((10, 255), (18, 170), (26, 95)):
        layers.append(((255, 255, 255, alpha), arc(11, 25, radius, 3.2, -48, 48)))
    return render(layers, SIZE, SIZE)


def voice(long_hair, amplitude, periods):
    return render([square()] + person(16, long_hair) + [(BLUE, wave(31, 47, 25, amplitude, periods, 2.4))],
                  SIZE, SIZE)


def cartoon(fast):
    cx = 29 if fast else 25
    face, eyes, pupils, smile = cartoon_face(cx, 27, 12)
    layers = [square(), (GREY, face), (WHITE, eyes), (DARK, pupils + smile)]
    if fast:
        layers.append((BLUE, [segment(4, 20, 12, 20, 2.6), segment(2, 27, 12, 27, 2.6), segment(5, 34, 13, 34, 2.6),
                              disc(4, 20, 1.3), disc(2, 27, 1.3), disc(5, 34, 1.3)]))
    return render(layers, SIZE, SIZE)


def monster():
    horns = [triangle((12, 20), (15, 4), (20, 16)), triangle((38, 20), (35, 4), (30, 16))]
    face = [rounded_rect(9, 13, 41, 44, 9)]
    brows = [segment(14, 20, 22, 24, 2.4), segment(36, 20, 28, 24, 2.4)]
    eyes = [disc(19, 27, 3.2), disc(31, 27, 3.2)]
    mouth = [rounded_rect(14, 32, 36, 40, 2)]
    teeth = [triangle((15, 32), (19, 32), (17, 36)), triangle((20.5, 32), (24.5, 32), (22.5, 36)),
             triangle((25.5, 32), (29.5, 32), (27.5, 36)), triangle((31, 32), (35, 32), (33, 36)),
             triangle((17.5, 40), (21.5, 40), (19.5, 36.5)), triangle((28.5, 40), (32.5, 40), (30.5, 36.5))]
    return render([
        square(),
        (GREY, horns),
        (BLUE, face),
        (DARK, brows + mouth),
        (WHITE, teeth),
        ((255, 220, 60, 255), eyes),
        (DARK, [disc(19.5, 27.5, 1.3), disc(30.5, 27.5, 1.3)]),
    ], SIZE, SIZE)


def reverb():
    # The sound spreading from its source and filling a room, fainter as it goes; the room in
    # perspective over it: the back wall and the edges to the front corners.
    layers = [square()]
    for radius, alpha in ((6.5, 230), (14, 150), (19.5, 80)):
        ring = arc(25, 25, radius, 2.4, -180, 180)[0]
        layers.append(((255, 255, 255, alpha), [clipped(ring, 6, 6, 44, 44)]))
    room = [segment(15, 15, 35, 15, 2), segment(35, 15, 35, 35, 2), segment(35, 35, 15, 35, 2),
            segment(15, 35, 15, 15, 2), segment(15, 15, 5, 5, 2), segment(35, 15, 45, 5, 2),
            segment(35, 35, 45, 45, 2), segment(15, 35, 5, 45, 2)]
    layers += [(GREY, room), (BLUE, [disc(25, 25, 3.8)])]
    return render(layers, SIZE, SIZE)


def wahwah():
    # The pedal from the side: a base and its rocking plate, tilted, on a hinge.
    pedal = [rounded_rect(7, 39, 43, 44, 2), disc(38, 37, 3.5), triangle((8, 40), (12, 40), (10, 32))]
    plate = polyline([(9, 28), (39, 35)], 5)
    swell = wave(6, 44, 17, 8, 3, 2.6, envelope=lambda t: 0.25 + 0.75 * math.sin(math.pi * t) ** 2, steps=80)
    return render([square(), (GREY, pedal + plate), (BLUE, swell)], SIZE, SIZE)


PICTURES = {
    "Audio Echo": echo,
    "Male Voice": lambda: voice(False, 7, 1),
    "Female Voice": lambda: voice(True, 5, 2.5),
    "Cartoon Voice": lambda: cartoon(False),
    "Fast Cartoon Voice": lambda: cartoon(True),
    "Monster Voice": monster,
    "Audio Reverb": reverb,
    "Audio Wahwah": wahwah,
}


BLUR_SIZE = 120
# The blur of each tile, in pixels of the picture: the tiles' radii 12.5, 25, 37.5 and 50 at the
# scale the tile shows the canvas.
BLUR_RADII = (2, 5, 9, 14)


def scene(u, v):
    """A landscape (u across 0 ... 1, v down 0 ... 1): sky, clouds, sun, two hills, a field and a
    fence."""
    sky = (70 + 80 * v, 130 + 70 * v, 230)
    colour = sky
    for cu, cv in ((0.3, 0.12), (0.62, 0.08)):
        if ((u - cu) / 0.12) ** 2 + ((v - cv) / 0.05) ** 2 <= 1:
            colour = (245, 245, 250)
    if (u - 0.72) ** 2 + ((v - 0.3) * 0.5625) ** 2 <= 0.09 ** 2:
        colour = (255, 214, 90)
    if v > 0.62 - 0.16 * math.exp(-((u - 0.28) / 0.2) ** 2):
        colour = (60, 140, 80)
    if v > 0.7 - 0.1 * math.exp(-((u - 0.8) / 0.18) ** 2):
        colour = (40, 110, 70)
    if v > 0.84:
        colour = (120, 170, 70)
    if 0.86 < v < 0.97 and (u * 12) % 1 < 0.3 or 0.89 < v < 0.91:
        colour = (150, 100, 60)
    return colour


def box_blur(grid, size, radius):
    """Three passes of a box blur each way over a size x size grid of (r, g, b)."""
    for _ in range(3):
        for horizontal in (True, False):
            out = [None] * (size * size)
            for line in range(size):
                cells = [grid[line * size + k] if horizontal else grid[k * size + line] for k in range(size)]
                for k in range(size):
                    lo, hi = max(0, k - radius), min(size - 1, k + radius)
                    n = hi - lo + 1
                    total = [sum(c[ch] for c in cells[lo:hi + 1]) / n for ch in range(3)]
                    out[line * size + k if horizontal else k * size + line] = total
            grid = out
    return grid


def blur_tile(radius):
    size = BLUR_SIZE
    # The canvas is filled by the clip scaled up (its middle), blurred; the clip itself lies across
    # the middle at full width.
    clip_h = size * 9 // 16
    top = (size - clip_h) // 2
    filled = [scene(0.5 + (x + 0.5 - size / 2) / size * (9 / 16), (y + 0.5) / size) for y in range(size)
              for x in range(size)]
    filled = box_blur(filled, size, radius)
    pixels = [0] * (size * size * 4)
    for y in range(size):
        for x in range(size):
            if top <= y < top + clip_h:
                r, g, b = scene((x + 0.5) / size, (y - top + 0.5) / clip_h)
            else:
                r, g, b = (c * 0.8 for c in filled[y * size + x])
            i = (y * size + x) * 4
            pixels[i:i + 4] = [round(r), round(g), round(b), 255]
    return pixels


def main():
    for name, draw in PICTURES.items():
        write_png("%s/%s.png" % (FOLDER, name), draw(), SIZE)
    for index, radius in enumerate(BLUR_RADII):
        write_png("%s/blur_%d.png" % (FOLDER, index), blur_tile(radius), BLUR_SIZE)


if __name__ == "__main__":
    main()
