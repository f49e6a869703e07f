#!/usr/bin/env python3
"""Writes the editor's own animated sticker packages into stickers/packages/.

Run from anywhere: `python3 res/materials/stickers/make_stickers.py`. A sticker is a storyboard
description (sticker.xml) on a 1280 x 720 scene whose root says where the sticker sits and how big
it is; its tracks show small pictures drawn here (shapes, rings, strokes, dots) or text, moved by
transform animations. The particle stickers (confetti, snow, rain, bubbles, sparks) are fields of
small tracks whose starts, paths and sizes come from a seeded generator, so every run writes the
same files. Texts are drawn by the engine with the system's fonts. Also here: the in, out and loop animations
a user can put on any sticker.
"""

import math
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from materials_common import (ALL_ASPECTS, ASPECTS, Writer, animation, disc_inside, heart_inside, num, png,  # noqa: E402
                              ring_inside, sharp, shown, star_inside, transform, params)

DURATION = 2000  # every sticker's own length in ms; longer stickers repeat it


def art(size, inside, colour, grow=1.0, height=None):
    """The shape drawn for a track `size` units wide (and `height` high when not square)."""
    return sharp(shown(size, grow), shown(height or size, grow), inside, colour)


def polygon_inside(points):
    """Even-odd test against a polygon given in -1..1 coordinates, y up."""
    def inside(px, py):
        hit = False
        n = len(points)
        for i in range(n):
            x1, y1 = points[i]
            x2, y2 = points[(i + 1) % n]
            if (y1 > py) != (y2 > py) and px < (x2 - x1) * (py - y1) / (y2 - y1) + x1:
                hit = not hit
        return hit
    return inside


ARROW = polygon_inside([(-0.9, 0.25), (0.2, 0.25), (0.2, 0.6), (0.9, 0), (0.2, -0.6), (0.2, -0.25), (-0.9, -0.25)])


def rounded_rect_inside(rx, ry, radius):
    def inside(px, py):
        qx, qy = max(abs(px) - (rx - radius), 0), max(abs(py) - (ry - radius), 0)
        return abs(px) <= rx and abs(py) <= ry and qx * qx + qy * qy <= radius * radius
    return inside


def sparkle_inside(px, py):
    # A four-pointed twinkle: the area under a concave curve in each quadrant.
    ax, ay = abs(px), abs(py)
    return (ax ** 0.5 + ay ** 0.5) <= 1.0


def angle_ramp(size):
    """A grey picture whose level is the angle around the centre, clockwise from the top (0 at
    the top, 255 just before it again): the pattern whose rising progress draws a ring on like a pen."""
    def pixel(x, y):
        dx = (x + 0.5) / size * 2 - 1
        dy = 1 - (y + 0.5) / size * 2
        a = math.atan2(dx, dy) % (2 * math.pi)
        v = round(255 * a / (2 * math.pi))
        return (v, v, v, 255)
    return png(size, size, pixel)


def horizontal_ramp(width, height):
    def pixel(x, y):
        v = round(255 * (x + 0.5) / width)
        return (v, v, v, 255)
    return png(width, height, pixel)


# --- description text -----------------------------------------------------------------------------


class Sticker:
    """A sticker's description: its tracks about the scene's centre. A sticker that sits in the frame
    has a document per frame shape whose scene is that shape with the 16:9 scene's shorter side (720
    units), so that it keeps its size against the frame's shorter side and stays inside a tall or
    wide frame, where the one 16:9 scene cropped to a 9:16 frame left it 405 units of width. A field
    that fills the whole frame (confetti, snow) keeps the 16:9 scene, which a frame of any other
    shape crops: it still covers it."""

    def __init__(self, w, h, body, cx=0, cy=0, fills_frame=False):
        self.w, self.h, self.body, self.cx, self.cy, self.fills_frame = w, h, body, cx, cy, fills_frame

    def document(self, scene_w=1280, scene_h=720):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="%d" sceneHeight="%d" stickerCenterX="%s" '
                'stickerCenterY="%s" stickerWidth="%s" stickerHeight="%s" stickerDuration="%d">\n%s</storyboard>\n'
                % (scene_w, scene_h, num(self.cx), num(self.cy), num(self.w), num(self.h), DURATION, self.body))

    def files(self):
        """The sticker's documents by file name, and the frame shapes they serve (None: 16:9 only)."""
        if self.fills_frame:
            return {"sticker.xml": self.document()}, None
        return {"sticker%s.xml" % suffix: self.document(w, h) for suffix, _, w, h in ASPECTS}, ALL_ASPECTS


def sticker(w, h, body, cx=0, cy=0, fills_frame=False):
    return Sticker(w, h, body, cx, cy, fills_frame)


def repeating(start, duration, extra):
    """Tracks repeat with the sticker's period, so a sticker laid longer than one period goes on."""
    if "repeat=" in extra or "stretch=" in extra:
        return extra
    return extra + ' repeat="true" repeatInterval="%d"' % max(0, DURATION - duration)


def track(source, w, h, effects="", start=0, duration=DURATION, cx=0, cy=0, extra=""):
    extra = repeating(start, duration, extra)
    return ('  <track source="%s" width="%s" height="%s" centerX="%s" centerY="%s" clipStart="%d" clipDuration="%d"%s>'
            '%s</track>\n' % (source, num(w), num(h), num(cx), num(cy), start, duration, extra, effects))


def text_track(text, size, colour, effects="", start=0, duration=DURATION, x=0, y=0, bold=True, outline=None, once=""):
    extra = repeating(start, duration, (' bold="1"' if bold else "") + once)
    if outline:
        extra += ' drawOutline="1" outlineWidth="%s" outlineColor="%s"' % (num(outline[0]), outline[1])
    return ('  <textTrack source="%s" height="%d" posX="%s" posY="%s" color="%s" clipStart="%d" clipDuration="%d"%s>'
            '%s</textTrack>\n' % (text, size, num(x), num(y), colour, start, duration, extra, effects))


def loop(param, values, curve="inOutSine", period=DURATION):
    """An animation through the values at equal steps over the period, back to the first."""
    steps = len(values)
    pairs = [(round(period * i / steps), v) for i, v in enumerate(values)] + [(period, values[0])]
    return animation(param, pairs, curve)


# --- the stickers ---------------------------------------------------------------------------------


def arrow_right():
    move = loop("transX", [-40, 40])
    return sticker(300, 180, track("arrow.png", 220, 220, transform(move))), {"arrow.png": art(220, ARROW, (255, 214, 0))}


def arrow_down():
    move = loop("transY", [40, -40])
    return (sticker(180, 300, track("arrow.png", 220, 220, transform(move, fixed=[("rotationZ", -90)]))),
            {"arrow.png": art(220, ARROW, (255, 255, 255))})


def heart_pulse():
    beat = loop("scaleX", [1, 1.25, 1, 1.15]) + loop("scaleY", [1, 1.25, 1, 1.15])
    return sticker(260, 260, track("heart.png", 200, 200, transform(beat))), {"heart.png": art(200, heart_inside, (235, 40, 80), 1.25)}


def periodic(param, f, phase=0, period=DURATION, steps=16):
    """An animation sampling f(fraction of the period) at equal steps, shifted by phase (ms)."""
    pairs = [(round(period * i / steps), f(((period * i / steps + phase) % period) / period)) for i in range(steps + 1)]
    return animation(param, pairs)


def sparkles():
    rng = random.Random(11)
    body = ""
    for i in range(9):
        x, y = rng.uniform(-150, 150), rng.uniform(-110, 110)
        size = rng.uniform(70, 130)
        phase = DURATION * i / 9
        # Each twinkle grows and shrinks once per period, from its own phase, and turns slowly.
        twinkle = lambda u: max(0.0, math.sin(2 * math.pi * u))
        anim = (periodic("scaleX", twinkle, phase) + periodic("scaleY", twinkle, phase) +
                animation("rotationZ", [(0, 0), (DURATION, 90)]))
        body += track("sparkle.png", size, size, transform(anim), cx=x, cy=y)
    return sticker(360, 280, body), {"sparkle.png": art(130, sparkle_inside, (255, 246, 200))}


def shifted(pairs, phase, life):
    """Keys of a path over [0, life] started `phase` ms into it and wrapped round: a field of
    particles is then already under way at the sticker's first frame."""
    def at(t):
        for (t0, v0), (t1, v1) in zip(pairs, pairs[1:]):
            if t0 <= t <= t1:
                return v0 + (v1 - v0) * (t - t0) / max(1, t1 - t0)
        return pairs[-1][1]
    if phase <= 0:
        return pairs
    cut = life - phase
    out = [(0, at(phase))]
    out += [(t - phase, v) for t, v in pairs if phase < t < life]
    out += [(cut - 1, pairs[-1][1]), (cut, pairs[0][1])]
    out += [(t + cut, v) for t, v in pairs if 0 < t < phase]
    out.append((life, at(phase)))
    return sorted(set(out))


def particle_field(name, count, seed, colours, make_path, size_range, picture_inside, w=1280, h=720, spin=False):
    """`count` small tracks, each looping along make_path(rng) -> (x0, y0, x1, y1, life ms) from a
    phase of its own."""
    rng = random.Random(seed)
    body = ""
    pictures = {}
    for k, c in enumerate(colours):
        pictures["%s%d.png" % (name, k)] = art(size_range[1], picture_inside, c)
    for i in range(count):
        x0, y0, x1, y1, life = make_path(rng)
        phase = rng.randrange(0, life)
        size = rng.uniform(*size_range)
        anim = animation("transX", shifted([(0, x0), (life, x1)], phase, life))
        anim += animation("transY", shifted([(0, y0), (life, y1)], phase, life))
        anim += animation("opacity", shifted([(0, 0), (life // 8, 1), (life * 7 // 8, 1), (life, 0)], phase, life))
        if spin:
            anim += animation("rotationZ", shifted([(0, rng.uniform(0, 360)), (life, rng.uniform(360, 900))], phase, life))
        source = "%s%d.png" % (name, i % len(colours))
        body += track(source, size, size, transform(anim), duration=life, extra=' repeat="true"')
    return sticker(w, h, body, fills_frame=(w, h) == (1280, 720)), pictures


def confetti():
    def path(rng):
        x = rng.uniform(-620, 620)
        return x, 400, x + rng.uniform(-120, 120), -400, rng.randrange(1400, 2000)
    colours = [(240, 70, 70), (255, 200, 40), (70, 190, 90), (60, 140, 240), (200, 90, 220)]
    return particle_field("confetti", 36, 3, colours, path, (14, 26), lambda px, py: abs(py) < 0.55, spin=True)


def snow():
    def path(rng):
        x = rng.uniform(-640, 640)
        return x, 380, x + rng.uniform(-80, 80), -380, rng.randrange(1800, 2000)
    return particle_field("snow", 40, 5, [(255, 255, 255)], path, (8, 20), disc_inside)


def rain():
    def path(rng):
        x = rng.uniform(-600, 680)
        return x, 420, x - 60, -420, rng.randrange(500, 800)
    streak = lambda px, py: abs(px) < 0.12 and abs(py) < 0.95
    return particle_field("rain", 44, 7, [(150, 190, 255)], path, (26, 44), streak)


def bubbles():
    def path(rng):
        x = rng.uniform(-600, 600)
        return x, -380, x + rng.uniform(-60, 60), 380, rng.randrange(1500, 2000)
    return particle_field("bubble", 22, 9, [(200, 235, 255)], path, (24, 56), ring_inside(0.78))


def fire_sparks():
    def path(rng):
        x = rng.uniform(-120, 120)
        return x, -300, x + rng.uniform(-160, 160), rng.uniform(0, 300), rng.randrange(700, 1300)
    return particle_field("spark", 34, 13, [(255, 150, 30), (255, 220, 80), (255, 90, 20)], path, (8, 18), disc_inside,
                          w=480, h=660)


def ring_highlight():
    # A steady ring and two waves that grow out of it and fade, half a period apart.
    body = track("ring.png", 260, 260, transform(loop("opacity", [1, 0.6])))
    for k in range(2):
        phase = k * DURATION / 2
        grow = lambda u: 1 + 0.5 * ((2 * u) % 1)
        fade = lambda u: 1 - ((2 * u) % 1)
        anim = periodic("scaleX", grow, phase) + periodic("scaleY", grow, phase) + periodic("opacity", fade, phase)
        body += track("ring.png", 260, 260, transform(anim))
    return sticker(400, 400, body), {"ring.png": art(260, ring_inside(0.86), (255, 230, 60), 1.5)}


def speech_marks():
    bob = loop("transY", [0, 14])
    tilt = loop("rotationZ", [-6, 6])
    body = text_track("\u201c", 220, "1,1,1,1", transform(bob, tilt), x=-70, y=-40, outline=(6, "0,0,0,1"))
    body += text_track("\u201d", 220, "1,1,1,1", transform(loop("transY", [14, 0]), loop("rotationZ", [6, -6])),
                       x=70, y=-40, outline=(6, "0,0,0,1"))
    return sticker(300, 200, body), {}


def stars():
    body = ""
    for i, (x, y, size) in enumerate([(-110, -20, 110), (0, 40, 150), (110, -20, 110)]):
        at = i * 400
        pop = [(0, 1), (at, 1), (at + 200, 1.35), (at + 500, 1), (DURATION, 1)]
        anim = animation("scaleX", pop, "outBack") + animation("scaleY", pop, "outBack")
        anim += animation("rotationZ", [(0, 0), (DURATION, 72)])
        body += track("star.png", size, size, transform(anim), cx=x, cy=y)
    return sticker(380, 240, body), {"star.png": art(150, star_inside(), (255, 200, 30), 1.35)}


COUNTDOWN_DIGIT = 150  # the digits' text height
COUNTDOWN_DIGIT_Y = 10  # where the digit's text sits: its box centred on the disc


def countdown():
    # 3, 2, 1 once over the sticker's whole length: the tracks stretch over the time the sticker is
    # laid for instead of repeating every period. The digit's box is centred on the disc.
    body = ""
    step = DURATION // 3
    once = ' stretch="true"'
    for i, digit in enumerate(["3", "2", "1"]):
        at = i * step
        pop = [(0, 1.6), (step // 2, 1), (step, 0.9)]
        anim = animation("scaleX", pop, "outQuad") + animation("scaleY", pop, "outQuad")
        anim += animation("opacity", [(0, 0), (step // 6, 1), (step * 5 // 6, 1), (step, 0)])
        body += track("disc.png", 220, 220, transform(animation("opacity", [(0, 0.85), (step, 0.85)])), start=at,
                      duration=step, extra=once)
        body += text_track(digit, COUNTDOWN_DIGIT, "1,1,1,1", transform(anim), start=at, duration=step,
                           y=COUNTDOWN_DIGIT_Y, bold=True, once=once)
    return sticker(240, 240, body), {"disc.png": art(220, disc_inside, (30, 30, 30))}


def subscribe():
    beat = lambda u: 1 + 0.07 * math.sin(2 * math.pi * u)
    press = periodic("scaleX", beat) + periodic("scaleY", beat)
    body = track("button.png", 420, 120, transform(press))
    body += text_track("SUBSCRIBE", 56, "1,1,1,1", transform(press), y=-20)
    return sticker(440, 140, body), {"button.png": art(420, rounded_rect_inside(1, 0.9, 0.3), (214, 30, 30), 1.07, 120)}


def progress_bar():
    # The frame, then the fill drawn on from the left: the alpha pattern shows the layer where its
    # picture is below the progress.
    body = track("frame.png", 520, 60, "")
    fill = ('<effect name="alphaPattern">%s%s</effect>' %
            (params([("source", "ramp.png")]), animation("progress", [(0, 0), (DURATION * 9 // 10, 1)], "inOutSine")))
    body += track("fill.png", 500, 40, fill)
    frame = art(520, lambda px, py: not (abs(px) < 0.96 and abs(py) < 0.7), (255, 255, 255), height=60)
    return sticker(540, 80, body), {"frame.png": frame, "fill.png": sharp(8, 8, lambda px, py: True, (40, 200, 120)),
                                    "ramp.png": horizontal_ramp(64, 4)}


def circle_draw():
    draw = ('<effect name="alphaPattern">%s%s</effect>' %
            (params([("source", "sweep.png")]), animation("progress", [(0, 0), (DURATION * 3 // 4, 1)], "inOutSine")))
    # A faint ring to draw along, then the stroke drawn on over it.
    body = track("ring.png", 300, 300, transform(fixed=[("opacity", 0.45)]))
    body += track("ring.png", 300, 300, draw)
    return sticker(320, 320, body), {"ring.png": art(300, ring_inside(0.84), (255, 60, 60)), "sweep.png": angle_ramp(256)}


STICKERS = [  # (material id, English name, category, maker)
    ("arrow-right", "Arrow Right", "Arrows", arrow_right),
    ("arrow-down", "Arrow Down", "Arrows", arrow_down),
    ("heart-pulse", "Pulsing Heart", "Shapes", heart_pulse),
    ("sparkles", "Sparkles", "Particles", sparkles),
    ("confetti", "Confetti", "Particles", confetti),
    ("ring-highlight", "Ring Highlight", "Shapes", ring_highlight),
    ("speech-marks", "Speech Marks", "Text", speech_marks),
    ("stars", "Stars", "Shapes", stars),
    ("countdown", "Countdown", "Text", countdown),
    ("subscribe-button", "Subscribe Button", "Text", subscribe),
    ("progress-bar", "Progress Bar", "Strokes", progress_bar),
    ("circle-draw", "Circle Draw-On", "Strokes", circle_draw),
    ("snow", "Snow", "Particles", snow),
    ("rain", "Rain", "Particles", rain),
    ("bubbles", "Bubbles", "Particles", bubbles),
    ("fire-sparks", "Fire Sparks", "Particles", fire_sparks),
]


# --- sticker animations ---------------------------------------------------------------------------
# In, out and loop animations a user puts on any sticker: a transform spliced after the sticker's
# own tracks, its keys over a reference second stretched to the chosen length. The pivot is the
# sticker's centre, which the engine writes in for the "shc" and "svc" constraints.


def sticker_transform(*parts):
    pivot = '<param name="anchorX" stickerConstraint="shc"/><param name="anchorY" stickerConstraint="svc"/>'
    return '<effect name="transform" hasConstraint="1">%s%s</effect>' % (pivot, "".join(parts))


def scale_both(pairs, curve=None, wrap=None):
    return animation("scaleX", pairs, curve, wrap) + animation("scaleY", pairs, curve, wrap)


STICKER_ANIMATIONS = [  # (material id, English name, package type, file, fragment)
    ("sticker-fade-in", "Fade In", "animatedstickerinanimation", "in-animation.xml",
     sticker_transform(animation("opacity", [(0, 0), (1000, 1)], "inOutSine"))),
    ("sticker-pop-in", "Pop In", "animatedstickerinanimation", "in-animation.xml",
     sticker_transform(scale_both([(0, 0), (1000, 1)], "outBack"))),
    ("sticker-drop-in", "Drop In", "animatedstickerinanimation", "in-animation.xml",
     sticker_transform(animation("transY", [(0, 400), (1000, 0)], "outBounce"),
                       animation("opacity", [(0, 0), (200, 1), (1000, 1)]))),
    ("sticker-slide-in", "Slide In", "animatedstickerinanimation", "in-animation.xml",
     sticker_transform(animation("transX", [(0, -500), (1000, 0)], "outCubic"),
                       animation("opacity", [(0, 0), (300, 1), (1000, 1)]))),
    ("sticker-fade-out", "Fade Out", "animatedstickeroutanimation", "out-animation.xml",
     sticker_transform(animation("opacity", [(0, 1), (1000, 0)], "inOutSine"))),
    ("sticker-shrink-out", "Shrink Out", "animatedstickeroutanimation", "out-animation.xml",
     sticker_transform(scale_both([(0, 1), (1000, 0)], "inBack"))),
    ("sticker-fly-out", "Fly Away", "animatedstickeroutanimation", "out-animation.xml",
     sticker_transform(animation("transY", [(0, 0), (1000, 500)], "inCubic"),
                       animation("opacity", [(0, 1), (700, 1), (1000, 0)]))),
    # A loop's keys span one period (the engine stretches them to the chosen period) and repeat over
    # the sticker's whole length.
    ("sticker-bob", "Bob", "animatedstickeranimation", "animation.xml",
     sticker_transform(animation("transY", [(0, 0), (250, 30), (750, -30), (1000, 0)], "inOutSine", "repeat"))),
    ("sticker-spin", "Spin", "animatedstickeranimation", "animation.xml",
     sticker_transform(animation("rotationZ", [(0, 0), (1000, 360)], wrap="repeat"))),
    ("sticker-throb", "Throb", "animatedstickeranimation", "animation.xml",
     sticker_transform(scale_both([(0, 1), (500, 1.25), (1000, 1)], "inOutSine", "repeat"))),
]


STICKER_VERSIONS = {"countdown": 2}


def main():
    out = Writer("stickers")
    for material, name, category, make in STICKERS:
        description, pictures = make()
        documents, aspects = description.files()
        files = dict(pictures)
        files.update(documents)
        out.add("sticker", material, name, category, "animatedsticker", files, aspects,
                extra={"version": STICKER_VERSIONS.get(material, 1)})
    for material, name, kind, file_name, fragment in STICKER_ANIMATIONS:
        role = {"animatedstickerinanimation": "In", "animatedstickeroutanimation": "Out",
                "animatedstickeranimation": "Loop"}[kind]
        out.add("sticker-animation", material, name, role, kind, {file_name: fragment}, extra={"refDuration": 1000})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d sticker packages" % len(rows))
