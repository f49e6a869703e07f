#!/usr/bin/env python3
"""Writes the editor's own clip animation packages into animations/packages/.

Run from anywhere: `python3 res/materials/animations/make_animations.py`. A clip animation is a
video effect package (fx.xml) that the clip's placement plays in its animation slots: a storyboard
that draws the clip's own picture (":1") through a transform whose keys fade, zoom, slide, turn or
shake it, over nothing, so that whatever lies under the clip (the background colour, or a lower
track under a picture-in-picture clip) shows where the picture has moved away. Every document lasts 1000 ms: an in
animation laid over the first part of a clip and an out animation over its last part stretch over
the time they are given; a loop animation repeats every second for as long as it is laid.

Each package holds one document per frame shape (fx<aspect>.xml, the scene the frame's own size),
so that a slide travels the frame's own width or height, a shake moves it by the same share of its
size, and a turned picture is zoomed enough to cover that frame's corners.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from materials_common import ALL_ASPECTS, ASPECTS, Writer, animation, storyboard, transform  # noqa: E402


def clip(w, h, effects, repeat=False):
    # In and out animations stretch over the time they are laid for (the track's "stretch" scales
    # its second over the effect's span); loops repeat every second instead.
    extra = ' repeat="true"' if repeat else ' stretch="true"'
    return storyboard(w, h, '  <track source=":1" clipStart="0" clipDuration="1000"%s>%s</track>\n' % (extra, effects))


def cover_zoom(degrees, w, h):
    """The scale at which a w x h picture turned by `degrees` about its centre still covers the
    whole w x h frame: the frame's corners lie inside the turned picture when the scale is at least
    cos(a) + (long side / short side) sin(a). A little more keeps the soft edge out of the corners."""
    a = math.radians(abs(degrees))
    return (math.cos(a) + max(w / h, h / w) * math.sin(a)) * 1.01


def both(param_x, param_y, pairs, curve):
    return animation(param_x, pairs, curve) + animation(param_y, pairs, curve)


def fade_in(w, h):
    return clip(w, h, transform(animation("opacity", [(0, 0), (1000, 1)], "inOutSine")))


def fade_out(w, h):
    return clip(w, h, transform(animation("opacity", [(0, 1), (1000, 0)], "inOutSine")))


def zoom_in(w, h):
    return clip(w, h, transform(both("scaleX", "scaleY", [(0, 0.3), (1000, 1)], "outBack"),
                                animation("opacity", [(0, 0), (300, 1), (1000, 1)])))


def zoom_out(w, h):
    return clip(w, h, transform(both("scaleX", "scaleY", [(0, 1), (1000, 0.3)], "inBack"),
                                animation("opacity", [(0, 1), (700, 1), (1000, 0)])))


def slide_in(axis, sign, w, h):
    span = w if axis == "transX" else h
    return clip(w, h, transform(animation(axis, [(0, sign * span), (1000, 0)], "outCubic")))


def slide_out(axis, sign, w, h):
    span = w if axis == "transX" else h
    return clip(w, h, transform(animation(axis, [(0, 0), (1000, sign * span)], "inCubic")))


def spin_in(w, h):
    return clip(w, h, transform(animation("rotationZ", [(0, -360), (1000, 0)], "outCubic"),
                                both("scaleX", "scaleY", [(0, 0), (1000, 1)], "outCubic")))


def spin_out(w, h):
    return clip(w, h, transform(animation("rotationZ", [(0, 0), (1000, 360)], "inCubic"),
                                both("scaleX", "scaleY", [(0, 1), (1000, 0)], "inCubic")))


def shake(w, h):
    # A decaying jolt sideways and up and down by a share of the frame's size, a little zoomed so
    # that the edges stay covered (the zoom leaves 4% of each side; the jolt moves 3.1% at most).
    xs = [(t, w * 0.03125 * math.sin(t / 1000 * 2 * math.pi * 6) * (1 - t / 1000 * 0.6)) for t in range(0, 1001, 40)]
    ys = [(t, h / 30 * math.sin(t / 1000 * 2 * math.pi * 4 + 1) * (1 - t / 1000 * 0.6)) for t in range(0, 1001, 40)]
    xs[-1], ys[-1] = (1000, 0), (1000, 0)
    xs[0], ys[0] = (0, 0), (0, 0)
    return clip(w, h, transform(animation("transX", xs), animation("transY", ys),
                                both("scaleX", "scaleY", [(0, 1.08), (1000, 1.08)], None)), repeat=True)


def pulse(w, h):
    return clip(w, h, transform(both("scaleX", "scaleY", [(0, 1), (500, 1.12), (1000, 1)], "inOutSine")), repeat=True)


SWING_DEGREES = 6


def swing(w, h):
    # Zoomed for the frame's shape so that no corner of the frame is left uncovered at either peak.
    zoom = cover_zoom(SWING_DEGREES, w, h)
    turn = [(0, 0), (250, SWING_DEGREES), (750, -SWING_DEGREES), (1000, 0)]
    return clip(w, h, transform(animation("rotationZ", turn, "inOutSine"),
                                both("scaleX", "scaleY", [(0, zoom), (1000, zoom)], None)), repeat=True)


ANIMATIONS = [  # (material id, English name, role, maker)
    ("anim-fade-in", "Fade In", "in", fade_in),
    ("anim-zoom-in", "Zoom In", "in", zoom_in),
    ("anim-slide-in-left", "Slide In From Left", "in", lambda w, h: slide_in("transX", -1, w, h)),
    ("anim-slide-in-up", "Slide In From Below", "in", lambda w, h: slide_in("transY", -1, w, h)),
    ("anim-spin-in", "Spin In", "in", spin_in),
    ("anim-fade-out", "Fade Out", "out", fade_out),
    ("anim-zoom-out", "Zoom Out", "out", zoom_out),
    ("anim-slide-out-right", "Slide Out Right", "out", lambda w, h: slide_out("transX", 1, w, h)),
    ("anim-spin-out", "Spin Out", "out", spin_out),
    ("anim-shake", "Shake", "loop", shake),
    ("anim-pulse", "Pulse", "loop", pulse),
    ("anim-swing", "Swing", "loop", swing),
]


def main():
    out = Writer("animations")
    for material, name, role, make in ANIMATIONS:
        category = {"in": "In", "out": "Out", "loop": "Loop"}[role]
        files = {"fx%s.xml" % suffix: make(w, h) for suffix, _, w, h in ASPECTS}
        out.add("clip-animation", material, name, category, "videofx", files, ALL_ASPECTS,
                extra={"animationRole": role, "refDuration": 1000})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d clip animation packages" % len(rows))
