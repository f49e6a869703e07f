#!/usr/bin/env python3
"""Draws the material browser's small button icons as PNG files (no third-party art).

Each icon is a list of shapes evaluated per pixel with 4x4 supersampling, written with zlib alone.
Run from the repository root: python3 scripts/draw_browser_icons.py
"""
import math
import struct
import zlib

SIZE = 40
SAMPLES = 4


def write_png(path, pixels, size, height=None):
    height = height or size
    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
                  chunk(b"IEND", b""))


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1
    return inside


def segment(ax, ay, bx, by, width):
    def inside(x, y):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx - x, ay + t * dy - y
        return px * px + py * py <= (width / 2) ** 2
    return inside


def arc(cx, cy, radius, width, start_deg, end_deg):
    def inside(x, y):
        d = math.hypot(x - cx, y - cy)
        if abs(d - radius) > width / 2:
            return False
        angle = math.degrees(math.atan2(y - cy, x - cx)) % 360
        return start_deg <= angle <= end_deg
    return inside


def triangle(p0, p1, p2):
    def sign(a, b, c):
        return (a[0] - c[0]) * (b[1] - c[1]) - (b[0] - c[0]) * (a[1] - c[1])

    def inside(x, y):
        p = (x, y)
        d1, d2, d3 = sign(p, p0, p1), sign(p, p1, p2), sign(p, p2, p0)
        neg = d1 < 0 or d2 < 0 or d3 < 0
        pos = d1 > 0 or d2 > 0 or d3 > 0
        return not (neg and pos)
    return inside


def render(layers, width=SIZE, height=SIZE):
    """layers: list of (colour rgba, [shapes]) painted in order."""
    pixels = [0] * (width * height * 4)
    for y in range(height):
        for x in range(width):
            r = g = b = a = 0.0
            for colour, shapes in layers:
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        px = x + (sx + 0.5) / SAMPLES
                        py = y + (sy + 0.5) / SAMPLES
                        if any(shape(px, py) for shape in shapes):
                            hits += 1
                cover = hits / (SAMPLES * SAMPLES) * colour[3] / 255.0
                r = colour[0] * cover + r * (1 - cover)
                g = colour[1] * cover + g * (1 - cover)
                b = colour[2] * cover + b * (1 - cover)
                a = cover + a * (1 - cover)
            i = (y * width + x) * 4
            if a > 0:
                pixels[i:i + 4] = [round(min(255, r / a)), round(min(255, g / a)), round(min(255, b / a)),
                                   round(a * 255)]
    return pixels


def ring(cx, cy, radius, width):
    return arc(cx, cy, radius, width, 0, 360)


def disc(cx, cy, radius):
    def inside(x, y):
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius
    return inside


def outline(x0, y0, x1, y1, width):
    return [segment(x0, y0, x1, y0, width), segment(x1, y0, x1, y1, width), segment(x1, y1, x0, y1, width),
            segment(x0, y1, x0, y0, width)]


# The browser's tab pictures: a simple glyph each, grey while off and blue while on.
TAB_GLYPHS = {
    "asset": outline(9, 11, 31, 29, 2.5) + [triangle((17, 15), (17, 25), (25, 20))],
    "caption": [segment(11, 11, 29, 11, 3), segment(20, 11, 20, 30, 3)],
    "sticker": [ring(20, 20, 10, 2.5), disc(16, 17, 1.8), disc(24, 17, 1.8), arc(20, 20, 6, 2.2, 20, 160)],
    "effect": [triangle((20, 8), (10, 26), (30, 26)), triangle((20, 32), (10, 14), (30, 14))],
    "trans": outline(8, 12, 23, 27, 2.5) + outline(17, 15, 32, 30, 2.5),
    "filter": [ring(16, 16, 7, 2.2), ring(24, 16, 7, 2.2), ring(20, 24, 7, 2.2)],
    "adjust": [segment(9, 13, 31, 13, 2), segment(9, 20, 31, 20, 2), segment(9, 27, 31, 27, 2),
               disc(14, 13, 3), disc(25, 20, 3), disc(18, 27, 3)],
    "audio": [disc(15, 27, 4.5), segment(19, 27, 19, 10, 2.5), segment(19, 10, 28, 13, 2.5)],
}


def main():
    plate = (0, 0, 0, 150)
    white = (255, 255, 255, 255)
    background = [rounded_rect(2, 2, 38, 38, 8)]
    download = render([
        (plate, background),
        (white, [segment(20, 9, 20, 24, 4), triangle((12, 19), (28, 19), (20, 28)),
                 segment(11, 31, 29, 31, 3.5)]),
    ])
    write_png("res/images/common/btn_download.png", download, SIZE)
    reload = render([
        (plate, background),
        (white, [arc(20, 20, 10, 3.5, 40, 330), triangle((27, 5), (32, 17), (20, 15))]),
    ])
    write_png("res/images/common/btn_reload.png", reload, SIZE)
    grey = (200, 200, 200, 255)
    previous = render([(grey, [segment(24, 10, 15, 20, 3), segment(15, 20, 24, 30, 3)])])
    write_png("res/images/browser/prevPage.png", previous, SIZE)
    following = render([(grey, [segment(16, 10, 25, 20, 3), segment(25, 20, 16, 30, 3)])])
    write_png("res/images/browser/nextPage.png", following, SIZE)
    for name, glyph in TAB_GLYPHS.items():
        write_png("res/images/browser/btn_%s.png" % name, render([((150, 150, 150, 255), glyph)]), SIZE)
        write_png("res/images/browser/btn_%s_checked.png" % name, render([((0, 122, 255, 255), glyph)]), SIZE)
    # The music preview's play and pause over the cover.
    play = render([((0, 0, 0, 110), [disc(20, 20, 15)]), (white, [triangle((16, 12), (16, 28), (29, 20))])])
    write_png("res/images/monitor/btn_play.png", play, SIZE)
    pause = render([((0, 0, 0, 110), [disc(20, 20, 15)]), (white, [segment(16, 13, 16, 27, 4), segment(24, 13, 24, 27, 4)])])
    write_png("res/images/monitor/btn_pause.png", pause, SIZE)
    # The import tile's icon beside "Import": an arrow going down into an open tray, white at half
    # strength like the text beside it, drawn at the 16 x 16 the tile gives it.
    half_white = (255, 255, 255, 128)
    import_icon = render([(half_white, [segment(8, 1.5, 8, 9, 1.6), triangle((4.2, 6.5), (11.8, 6.5), (8, 11)),
                                        segment(2, 10, 2, 14, 1.6), segment(2, 14, 14, 14, 1.6),
                                        segment(14, 14, 14, 10, 1.6)])], 16, 16)
    write_png("res/images/common/item_import.png", import_icon, 16, 16)
    # The logo above the tabs and the speech-caption page's picture.
    logo = render([((0, 122, 255, 255), [rounded_rect(1, 1, 77, 42, 8)]),
                   (white, [segment(22, 11, 39, 33, 5), segment(39, 33, 56, 11, 5)])], 78, 43)
    write_png("res/images/browser/logo_version.png", logo, 78, 43)
    captions = render([((90, 90, 90, 255), [rounded_rect(4, 8, 36, 32, 5)]),
                       (white, [segment(10, 17, 30, 17, 2.5), segment(10, 24, 24, 24, 2.5)])])
    write_png("res/images/browser/logo_captions.png", captions, SIZE)
    # The sound switch and the mirror button, shown on the timeline's main track and on the sticker
    # page: light grey on the dark panels at 32 x 32.
    light = (210, 210, 210, 255)
    speaker = [rounded_rect(4, 11, 11, 21, 1), triangle((8, 16), (18, 5), (18, 27))]
    unmute = render([(light, speaker + [arc(18, 16, 5, 2.5, 0, 50), arc(18, 16, 5, 2.5, 310, 360),
                                         arc(18, 16, 10, 2.5, 0, 48), arc(18, 16, 10, 2.5, 312, 360)])], 32, 32)
    write_png("res/images/timeline/btn_unmute.png", unmute, 32, 32)
    mute = render([(light, speaker), ((255, 69, 58, 255), [segment(21, 12, 29, 20, 2.5), segment(29, 12, 21, 20, 2.5)])],
                  32, 32)
    write_png("res/images/timeline/btn_mute.png", mute, 32, 32)
    axis = [segment(16, y, 16, y + 2.5, 1.5) for y in range(4, 28, 5)]
    mirror = render([(light, axis + [triangle((13, 6), (13, 25), (2, 25))] +
                      [segment(19, 6, 19, 25, 2), segment(19, 25, 30, 25, 2), segment(30, 25, 19, 6, 2)])],
                    32, 32)
    write_png("res/images/timeline/btn_mirror.png", mirror, 32, 32)


if __name__ == "__main__":
    main()
