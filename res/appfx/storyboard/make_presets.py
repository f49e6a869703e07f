#!/usr/bin/env python3
"""Writes the built-in storyboard preset documents, their pictures and the resource list.

Run from anywhere: `python3 res/appfx/storyboard/make_presets.py`. The output is committed; rerun
after changing a look or a wipe here. Pictures are drawn procedurally (no image library needed) and
stay a few kilobytes each.

Layout (resource prefix ":/appfx/storyboard/"):
  filter/<look>/fx.xml                          ten colour looks over the effect's input
  transition/<wipe>/wipemask[<aspect>].xml      seven wipes, each in the plain 16:9 form and six
  transition/<wipe>/wipeoverlay[<aspect>].xml   aspect forms (the overlay only for three of them)
  transition/<wipe>/*.png                       the pictures the documents of that folder name
  transition/<3d>/transition3d[<aspect>].xml    three 3D transitions and their models (make_transitions3d.py)
Sources resolve inside the document's own folder, so each folder carries the pictures it uses.
"""

import math
import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_transitions3d import write_transitions3d  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Aspect suffix -> scene size. The plain name is the 16:9 form.
ASPECTS = [
    ("", 1280, 720),
    ("1v1", 720, 720),
    ("9v16", 720, 1280),
    ("4v3", 960, 720),
    ("3v4", 720, 960),
    ("18v9", 1440, 720),
    ("9v18", 720, 1440),
]

written = []


def write(rel, data):
    path = os.path.join(HERE, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(path, mode) as f:
        f.write(data)
    written.append(rel)


# --- pictures -------------------------------------------------------------------------------------


def png(width, height, pixel):
    """PNG bytes of an RGBA picture; pixel(x, y) gives (r, g, b, a) in 0..255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))

    def chunk(kind, body):
        c = struct.pack(">I", len(body)) + kind + body
        return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
            chunk(b"IEND", b""))


def solid(rgba):
    return png(8, 8, lambda x, y: rgba)


STAR_INNER = 0.45  # inner radius of the star's points as a share of the outer radius


def inside_star(px, py):
    """Whether (px, py), in units of the outer radius around the centre (y up), is in the star."""
    r = math.hypot(px, py)
    if r > 1:
        return False
    # Angle from the upward point, folded into one tenth of the turn.
    a = math.atan2(px, py) % (2 * math.pi / 5)
    a = abs(a - math.pi / 5)
    # Edge from the point (angle 0 of the fold, radius 1) to the notch (angle pi/5, inner radius).
    tip = (0.0, 1.0)
    notch = (math.sin(math.pi / 5) * STAR_INNER, math.cos(math.pi / 5) * STAR_INNER)
    # Rotate the sample into the fold (x to the side, y along the point).
    sx, sy = r * math.sin(math.pi / 5 - a), r * math.cos(math.pi / 5 - a)
    # The side of the edge line the centre is on.
    ex, ey = notch[0] - tip[0], notch[1] - tip[1]
    side = lambda qx, qy: ex * (qy - tip[1]) - ey * (qx - tip[0])
    return side(sx, sy) * side(0, 0) >= 0


def star_reach():
    """The least distance from the star's centre to its outline, in units of the outer radius: the
    distance to the line from a point's tip to the next notch."""
    tip = (0.0, 1.0)
    notch = (math.sin(math.pi / 5) * STAR_INNER, math.cos(math.pi / 5) * STAR_INNER)
    ex, ey = notch[0] - tip[0], notch[1] - tip[1]
    t = max(0.0, min(1.0, -(tip[0] * ex + tip[1] * ey) / (ex * ex + ey * ey)))
    return math.hypot(tip[0] + t * ex, tip[1] + t * ey)


def star_png(size=128, samples=4):
    def pixel(x, y):
        hits = 0
        for j in range(samples):
            for i in range(samples):
                px = ((x + (i + 0.5) / samples) / size) * 2 - 1
                py = 1 - ((y + (j + 0.5) / samples) / size) * 2
                hits += inside_star(px, py)
        a = round(255 * hits / (samples * samples))
        return (255, 255, 255, a)

    return png(size, size, pixel)


def flare_png(size, colour, profile):
    """A round flare: profile(r) in 0..1 of the distance from the centre (1 at the rim)."""
    def pixel(x, y):
        r = math.hypot((x + 0.5) / size * 2 - 1, (y + 0.5) / size * 2 - 1)
        a = max(0.0, min(1.0, profile(r))) if r < 1 else 0.0
        return (colour[0], colour[1], colour[2], round(255 * a))

    return png(size, size, pixel)


def glow(r):
    return (1 - r) ** 2


def disc(r):
    return 0.55 * (1 - max(0.0, (r - 0.8) / 0.2))


def ring(r):
    return max(0.0, 1 - abs(r - 0.8) / 0.15) * 0.8


def halo(r):
    return 0.35 * (1 - r) ** 0.5


FLARES = [  # (name, size in pixels, colour, profile)
    ("flare1.png", 64, (255, 244, 214), glow),
    ("flare2.png", 48, (255, 170, 90), disc),
    ("flare3.png", 48, (120, 200, 255), ring),
    ("flare4.png", 32, (190, 255, 170), disc),
    ("flare5.png", 48, (255, 120, 200), halo),
    ("flare6.png", 32, (255, 230, 120), ring),
    ("flare7.png", 48, (160, 150, 255), disc),
]

# --- documents ------------------------------------------------------------------------------------


def num(v):
    text = ("%.6f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def keys(pairs, curve=None):
    out = []
    for k, (t, v) in enumerate(pairs):
        mode = ' curveMode="%s"' % curve if curve and k + 1 < len(pairs) else ""
        out.append('<key time="%d" value="%s"%s/>' % (t, num(v), mode))
    return "".join(out)


def animation(param, pairs, curve=None):
    return '<animation paramName="%s">%s</animation>' % (param, keys(pairs, curve))


def transform(*parts, params=()):
    fixed = "".join('<param name="%s" value="%s"/>' % (n, num(v)) for n, v in params)
    return '<effect name="transform">%s%s</effect>' % (fixed, "".join(parts))


def storyboard(w, h, body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="%d" sceneHeight="%d">\n%s</storyboard>\n'
            % (w, h, body))


def block(w, h, effect, source="white.png", extra=""):
    return ('  <track source="%s" width="%d" height="%d" clipStart="0" clipDuration="1000"%s>%s</track>\n' %
            (source, w, h, extra, effect))


def cut_mask(at):
    """A full white block switched on at `at` ms: the destination replaces the source in one frame."""
    def make(w, h):
        return storyboard(w, h, block(w, h, transform(animation("opacity", [(0, 0), (at - 1, 0), (at, 1), (1000, 1)]))))
    return make


def card_overlay(source):
    """A full card darkening (or lightening) the picture: up to 460 ms, held to 540 ms, gone at 1000."""
    def make(w, h):
        anim = animation("opacity", [(0, 0), (460, 1), (540, 1), (1000, 0)])
        return storyboard(w, h, block(w, h, transform(anim), source=source, extra=' blendingMode="normal"'))
    return make


def star_mask(w, h):
    # At the end (scale 2.5) the star's inner notches must lie beyond the frame's corners.
    half_diagonal = math.hypot(w, h) / 2
    size = math.ceil(half_diagonal / star_reach() / 2.5 * 2 * 1.04)
    anim = animation("scaleX", [(0, 0), (1000, 2.5)], "inCubic") + animation("scaleY", [(0, 0), (1000, 2.5)], "inCubic")
    return storyboard(w, h, block(size, size, transform(anim), source="star.png"))


def push_mask(horizontal):
    """The clips and the mask slide together, the destination in from the left (or from below)."""
    def make(w, h):
        axis, span = ("transX", w) if horizontal else ("transY", h)
        src = animation(axis, [(0, 0), (1000, span)], "outBounce")
        dst = animation(axis, [(0, -span), (1000, 0)], "outBounce")
        body = "  <wipeSrcTrack>%s</wipeSrcTrack>\n" % transform(src)
        body += "  <wipeDstTrack>%s</wipeDstTrack>\n" % transform(dst)
        body += block(w, h, transform(dst))
        return storyboard(w, h, body)
    return make


def stretch_mask(w, h):
    """The incoming picture stretches out from a line down the middle until it fills the frame; the
    mask widens with it, so the outgoing picture shows beside it, untouched (no double exposure)."""
    widen = [(0, 0), (1000, 1)]
    body = "  <wipeDstTrack>%s</wipeDstTrack>\n" % transform(animation("scaleX", widen, "inOutQuad"),
                                                           params=[("anchorX", 0)])
    body += block(w, h, transform(animation("scaleX", widen, "inOutQuad")))
    return storyboard(w, h, body)


def flare_overlay(w, h):
    """The flare sweeps across the frame at the cut: a warm glow added, ghosts screened along a line."""
    body = ""
    m = min(w, h)
    # The tracks span the whole second (so the document lasts as long as the mask and stretches
    # alike); the flare shows between 40 and 960 ms.
    fade = animation("opacity", [(0, 0), (40, 0), (500, 1), (960, 0), (1000, 0)])
    # The glow travels from the upper left towards the centre.
    glow_move = animation("transX", [(40, -0.35 * w), (960, 0.1 * w)]) + animation("transY", [(40, 0.3 * h), (960, 0.05 * h)])
    body += ('  <track source="flare1.png" width="%s" height="%s" clipStart="0" clipDuration="1000" blendingMode="add">%s</track>\n'
             % (num(1.6 * m), num(1.6 * m), transform(fade, glow_move)))
    ghosts = [("flare2.png", 0.30, -0.15), ("flare3.png", 0.22, 0.2), ("flare4.png", 0.12, 0.45), ("flare5.png", 0.5, 0.7),
              ("flare6.png", 0.18, 1.0), ("flare7.png", 0.26, 1.3)]
    for name, scale, along in ghosts:
        # Ghosts sit on the line from the glow through the centre, mirrored about it.
        start = (0.35 * w * along, -0.3 * h * along)
        end = (-0.1 * w * along, -0.05 * h * along)
        move = animation("transX", [(40, start[0]), (960, end[0])]) + animation("transY", [(40, start[1]), (960, end[1])])
        size = num(scale * m)
        body += ('  <track source="%s" width="%s" height="%s" clipStart="0" clipDuration="1000" blendingMode="screen">%s</track>\n'
                 % (name, size, size, transform(fade, move)))
    return storyboard(w, h, body)


WIPES = [  # (folder, mask maker, overlay maker or None, pictures of the folder)
    ("stretchin", stretch_mask, None, ["white.png"]),
    ("diptoblack", cut_mask(500), card_overlay("black.png"), ["white.png", "black.png"]),
    ("diptowhite", cut_mask(500), card_overlay("white.png"), ["white.png"]),
    ("lensflare", cut_mask(501), flare_overlay, ["white.png"] + [f[0] for f in FLARES]),
    ("star", star_mask, None, ["star.png"]),
    ("pushright", push_mask(True), None, ["white.png"]),
    ("pushup", push_mask(False), None, ["white.png"]),
]

# --- looks ----------------------------------------------------------------------------------------


def curve(points):
    """Key text of a smooth curve through the points: each key is its point and two handles a third
    of the way to its neighbours along the local slope."""
    n = len(points)
    slopes = []
    for i in range(n):
        a = points[max(i - 1, 0)]
        b = points[min(i + 1, n - 1)]
        slopes.append((b[1] - a[1]) / (b[0] - a[0]))
    parts = []
    for i, (x, y) in enumerate(points):
        din = (x - points[i - 1][0]) / 3 if i > 0 else 0
        dout = (points[i + 1][0] - x) / 3 if i + 1 < n else 0
        handles = [(x, y), (x - din, y - slopes[i] * din), (x + dout, y + slopes[i] * dout)]
        parts.append(",".join("(%s,%s)" % (num(px), num(py)) for px, py in handles))
    return ",".join(parts)


def s_curve(lo, mid, hi, toe=0.25, shoulder=0.75, lift=0.0):
    """Points of a tone curve from (0, lo) through (0.5, mid) to (1, hi), bent by `lift` at the
    quarter tones (positive lift: more contrast)."""
    q1 = lo + (mid - lo) * 0.5 - lift
    q3 = mid + (hi - mid) * 0.5 + lift
    return [(0, lo), (toe, q1), (0.5, mid), (shoulder, q3), (1, hi)]


def effect(name, params):
    body = "".join('<param name="%s" value="%s"/>' % (k, v if isinstance(v, str) else num(v)) for k, v in params)
    return '<effect name="%s">%s</effect>' % (name, body)


def look(remap, cc, cc_first, clip=1):
    remap_effect = effect("colorRemap", remap)
    cc_effect = effect("basicCC", cc)
    chain = cc_effect + remap_effect if cc_first else remap_effect + cc_effect
    return storyboard(1280, 720, '  <track source=":1" clipStart="0" clipDuration="%d" repeat="true">%s</track>\n'
                      % (clip, chain))


def tones(**groups):
    """basicCC parameters for tone groups: tones(midtone={"redGain": 1.1}) -> processTones on."""
    out = [("processTones", "true")]
    for group, values in groups.items():
        for key, v in values.items():
            out.append((group + key[0].upper() + key[1:], v))
    return out


LOOKS = {
    # Each look moves the colours far enough to be seen on any picture: a mean change of well over
    # ten levels in 255 on an everyday scene.
    # Sage (shown as "Soft Green"): a muted green cast, colour held back, shadows lifted.
    "sage": look([("curveRGB", curve(s_curve(0.07, 0.52, 0.95))), ("curveRed", curve([(0, 0), (0.5, 0.43), (1, 0.94)])),
                  ("curveGreen", curve([(0, 0.04), (0.5, 0.6), (1, 1)])), ("curveBlue", curve([(0, 0), (0.5, 0.42), (1, 0.92)]))],
                 tones(shadow={"greenGain": 1.1}, midtone={"saturation": 0.72, "greenGain": 1.06},
                       highlight={"blueGain": 0.95}), True),
    # Maid (shown as "Golden Warmth"): warm and bright, a slow look whose track spans four seconds.
    "maid": look([("curveRGB", curve([(0, 0.02), (0.5, 0.6), (1, 1)])), ("curveRed", curve([(0, 0.04), (0.5, 0.62), (1, 1)])),
                  ("curveGreen", curve([(0, 0), (0.5, 0.53), (1, 0.98)])), ("curveBlue", curve([(0, 0), (0.5, 0.36), (1, 0.84)]))],
                 tones(midtone={"redGain": 1.1, "blueGain": 0.88}, highlight={"redOffset": 0.04}), True, clip=4000),
    # Mace (shown as "Cold Contrast"): cool blue with a firmer contrast.
    "mace": look([("curveRGB", curve(s_curve(0, 0.5, 1, lift=0.08))), ("curveRed", curve([(0, 0), (0.5, 0.38), (1, 0.9)])),
                  ("curveGreen", curve([(0, 0), (0.5, 0.48), (1, 1)])), ("curveBlue", curve([(0, 0.08), (0.5, 0.66), (1, 1)]))],
                 tones(shadow={"blueGain": 1.2}, highlight={"redGain": 1.0}), False),
    # Lace (shown as "Washed Out"): faded, blacks well lifted and whites lowered, colour drained, warm.
    "lace": look([("curveRGB", curve([(0, 0.22), (0.5, 0.56), (1, 0.86)])), ("curveRed", curve([(0, 0.04), (0.5, 0.55), (1, 1)])),
                  ("curveGreen", curve([(0, 0), (0.5, 0.5), (1, 1)])), ("curveBlue", curve([(0, 0.02), (0.5, 0.45), (1, 0.94)]))],
                 tones(midtone={"saturation": 0.55}, shadow={"mainOffset": 0.02}), True),
    # Mall (shown as "High Contrast"): deep shadows and bright highlights, colour a little richer.
    "mall": look([("curveRGB", curve(s_curve(0, 0.5, 1, lift=0.17))), ("curveRed", curve([(0, 0), (0.5, 0.5), (1, 1)])),
                  ("curveGreen", curve([(0, 0), (0.5, 0.5), (1, 1)])), ("curveBlue", curve([(0, 0), (0.5, 0.51), (1, 1)]))],
                 tones(shadow={"mainGain": 0.85}, highlight={"mainGain": 1.08}, midtone={"saturation": 1.15}), False),
    # Sap (shown as "Summer Green"): a yellow-green summer look; whites stop short of full.
    "sap": look([("curveRGB", curve([(0, 0), (0.5, 0.54), (1, 1)])), ("curveRed", curve([(0, 0), (0.5, 0.57), (1, 1)])),
                 ("curveGreen", curve([(0, 0.03), (0.5, 0.62), (1, 1)])), ("curveBlue", curve([(0, 0), (0.5, 0.34), (1, 0.86)])),
                 ("maxOutputRGB", 0.99)],
                tones(midtone={"saturation": 1.25}, highlight={"blueGain": 0.9}), True),
    # Sara (shown as "Violet Tint"): a violet cast (red and blue over green).
    "sara": look([("curveRGB", curve([(0, 0), (0.5, 0.5), (1, 1)])), ("curveRed", curve([(0, 0.04), (0.5, 0.6), (1, 1)])),
                  ("curveGreen", curve([(0, 0), (0.5, 0.38), (1, 0.9)])), ("curveBlue", curve([(0, 0.06), (0.5, 0.64), (1, 1)]))],
                 tones(shadow={"blueGain": 1.1}, midtone={"greenGain": 0.94}), False),
    # Pinky (shown as "Rose Tint"): pink, a touch more contrast and colour.
    "pinky": look([("curveRGB", curve([(0, 0), (0.5, 0.54), (1, 1)])), ("curveRed", curve([(0, 0.06), (0.5, 0.66), (1, 1)])),
                   ("curveGreen", curve([(0, 0), (0.5, 0.42), (1, 0.94)])), ("curveBlue", curve([(0, 0.03), (0.5, 0.56), (1, 1)]))],
                  [("contrast", 1.08), ("saturation", 1.15)], False),
    # Sweet (shown as "Soft Pastel"): soft, bright and pale (lower contrast, less colour).
    "sweet": look([("curveRGB", curve([(0, 0.1), (0.5, 0.68), (1, 1)])), ("curveRed", curve([(0, 0.04), (0.5, 0.57), (1, 1)])),
                   ("curveGreen", curve([(0, 0), (0.5, 0.5), (1, 1)])), ("curveBlue", curve([(0, 0.05), (0.5, 0.55), (1, 1)]))],
                  [("contrast", 0.8), ("saturation", 0.85)], False),
    # Fresh (shown as "Bright Cyan"): bright and cool-cyan.
    "fresh": look([("curveRGB", curve([(0, 0), (0.5, 0.6), (1, 1)])), ("curveRed", curve([(0, 0), (0.5, 0.4), (1, 0.92)])),
                   ("curveGreen", curve([(0, 0.02), (0.5, 0.56), (1, 1)])), ("curveBlue", curve([(0, 0.04), (0.5, 0.63), (1, 1)]))],
                  [("contrast", 0.95)], True),
}


def main():
    for name, text in LOOKS.items():
        write("filter/%s/fx.xml" % name, text)
    pictures = {"white.png": solid((255, 255, 255, 255)), "black.png": solid((0, 0, 0, 255)), "star.png": star_png()}
    for name, size, colour, profile in FLARES:
        pictures[name] = flare_png(size, colour, profile)
    for folder, mask, overlay, used in WIPES:
        for suffix, w, h in ASPECTS:
            write("transition/%s/wipemask%s.xml" % (folder, suffix), mask(w, h))
            if overlay:
                write("transition/%s/wipeoverlay%s.xml" % (folder, suffix), overlay(w, h))
        for picture in used:
            write("transition/%s/%s" % (folder, picture), pictures[picture])
    write_transitions3d(write, ASPECTS)
    qrc = ['<!DOCTYPE RCC>', '<RCC version="1.0">', '<qresource prefix="/appfx/storyboard">']
    qrc += ["    <file>%s</file>" % rel for rel in sorted(written)]
    qrc += ["</qresource>", "</RCC>", ""]
    with open(os.path.join(HERE, "storyboard_presets.qrc"), "w") as f:
        f.write("\n".join(qrc))


if __name__ == "__main__":
    main()
