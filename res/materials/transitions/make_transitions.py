#!/usr/bin/env python3
"""Writes the editor's own transition packages into transitions/packages/.

Run from anywhere: `python3 res/materials/transitions/make_transitions.py` (or make_all.py beside
the kind folders). Each package holds one document per aspect ratio and the tiny pictures those
documents name:
  wipes (wipemask<aspect>.xml, optional filters): directional and diagonal wipes, iris shapes,
  push and slide in the directions the built-in ones lack, zooms, spin and blur;
  3D (transition3d<aspect>.xml and a quad model): a vertical cube turn and a card flip.
The mask of a wipe is white where the incoming picture shows; wipeSrcTrack and wipeDstTrack move
the outgoing and incoming pictures. Every document lasts 1000 ms and is stretched over the
transition's length.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "appfx", "storyboard"))
from materials_common import (ALL_ASPECTS, ASPECTS, Writer, animation, disc_inside, effect, num,  # noqa: E402
                              sharp, solid, storyboard, transform)
from make_transitions3d import cge_quad, keys as keys3d, layer, params as params3d, scene  # noqa: E402

WHITE = "white.png"


def block(w, h, effects, source=WHITE, extra=""):
    return ('  <track source="%s" width="%s" height="%s" clipStart="0" clipDuration="1000"%s>%s</track>\n'
            % (source, num(w), num(h), extra, effects))


def src_track(*parts):
    return "  <wipeSrcTrack>%s</wipeSrcTrack>\n" % transform(*parts)


def dst_track(*parts):
    return "  <wipeDstTrack>%s</wipeDstTrack>\n" % transform(*parts)


# Directions as (dx, dy) in scene units with y up: where the incoming edge travels to.
DIRECTIONS = {
    "right": (1, 0), "left": (-1, 0), "up": (0, 1), "down": (0, -1),
    "upright": (1, 1), "upleft": (-1, 1), "downright": (1, -1), "downleft": (-1, -1),
}


def wipe(direction):
    """A hard-edged white block sweeps across the frame in the direction; diagonal ones are a
    square turned by 45 degrees, big enough to cover the frame when it arrives."""
    dx, dy = DIRECTIONS[direction]

    def make(w, h):
        if dx and dy:
            reach = (w + h) / (2 * math.sqrt(2))  # half the frame's extent along the diagonal
            side = 2 * reach * 1.02
            ux, uy = dx / math.sqrt(2), dy / math.sqrt(2)
            start, end = -reach - side / 2, reach - side / 2
            anim = (animation("transX", [(0, start * ux), (1000, end * ux)], "inOutSine") +
                    animation("transY", [(0, start * uy), (1000, end * uy)], "inOutSine"))
            return storyboard(w, h, block(side, side, transform(anim, fixed=[("rotationZ", 45)])))
        span = w if dx else h
        axis = "transX" if dx else "transY"
        sign = dx or dy
        anim = animation(axis, [(0, -sign * span), (1000, 0)], "inOutSine")
        return storyboard(w, h, block(w, h, transform(anim)))
    return make


def iris(shape):
    """A shape grows from nothing at the centre until it covers the frame."""
    def make(w, h):
        if shape == "circle":
            size = math.hypot(w, h) * 1.03
            turn = []
            source = "disc.png"
        else:  # diamond: a square turned by 45 degrees; |x| + |y| <= side / sqrt(2) must hold the frame
            size = (w + h) / math.sqrt(2) * 1.03
            turn = [("rotationZ", 45)]
            source = WHITE
        anim = animation("scaleX", [(0, 0), (1000, 1)], "inQuad") + animation("scaleY", [(0, 0), (1000, 1)], "inQuad")
        return storyboard(w, h, block(size, size, transform(anim, fixed=turn), source=source))
    return make


def push(direction):
    """Both pictures travel together: the incoming one pushes the outgoing one out of the frame."""
    dx, dy = DIRECTIONS[direction]

    def make(w, h):
        axis, span, sign = ("transX", w, dx) if dx else ("transY", h, dy)
        src = animation(axis, [(0, 0), (1000, sign * span)], "inOutCubic")
        dst = animation(axis, [(0, -sign * span), (1000, 0)], "inOutCubic")
        return storyboard(w, h, src_track(src) + dst_track(dst) + block(w, h, transform(dst)))
    return make


def slide(direction):
    """The incoming picture slides over the outgoing one, which stays in place."""
    dx, dy = DIRECTIONS[direction]

    def make(w, h):
        axis, span, sign = ("transX", w, dx) if dx else ("transY", h, dy)
        dst = animation(axis, [(0, -sign * span), (1000, 0)], "outCubic")
        return storyboard(w, h, dst_track(dst) + block(w, h, transform(dst)))
    return make


def crossfade():
    return transform(animation("opacity", [(0, 0), (1000, 1)], "inOutSine"))


def zoom(into):
    """Zoom in: the outgoing picture grows towards the viewer while the incoming one settles from a
    little larger; zoom out: the outgoing one shrinks away and the incoming one grows to size.
    The two are crossfaded."""
    def make(w, h):
        a, b = (1, 3) if into else (1, 0.35)
        c, d = (0.5, 1) if into else (2, 1)
        src = animation("scaleX", [(0, a), (1000, b)], "inQuad") + animation("scaleY", [(0, a), (1000, b)], "inQuad")
        dst = animation("scaleX", [(0, c), (1000, d)], "outQuad") + animation("scaleY", [(0, c), (1000, d)], "outQuad")
        return storyboard(w, h, src_track(src) + dst_track(dst) + block(w, h, crossfade()))
    return make


def spin(w, h):
    """The outgoing picture turns and shrinks away, then the incoming one turns and grows in."""
    src = (animation("rotationZ", [(0, 0), (500, 180)], "inQuad") +
           animation("scaleX", [(0, 1), (500, 0)], "inQuad") + animation("scaleY", [(0, 1), (500, 0)], "inQuad"))
    dst = (animation("rotationZ", [(500, -180), (1000, 0)], "outQuad") +
           animation("scaleX", [(500, 0), (1000, 1)], "outQuad") + animation("scaleY", [(500, 0), (1000, 1)], "outQuad"))
    cut = transform(animation("opacity", [(0, 0), (499, 0), (500, 1), (1000, 1)]))
    return storyboard(w, h, src_track(src) + dst_track(dst) + block(w, h, cut))


def blur_mask(w, h):
    return storyboard(w, h, block(w, h, crossfade()))


def blur_filter(w, h):
    """The mixed picture blurs up to the middle of the transition and sharpens again."""
    radius = animation("radius", [(0, 0), (500, 40), (1000, 0)], "inOutSine")
    return storyboard(w, h, '  <track source=":1" clipStart="0" clipDuration="1000">%s</track>\n'
                      % effect("gaussianBlur", radius))


# --- 3D -------------------------------------------------------------------------------------------


def cube_up(width):
    """The pictures are two faces of a box that turns a quarter round about its horizontal axis:
    the first faces the camera, the second is the box's underside and comes up to face it."""
    sx = width / 1280.0
    half = 360.0
    objects = '    <axis id="box"><paramSet>%s%s</paramSet></axis>\n' % (
        keys3d("rotX", [(0, 0), (1000, -90)]), keys3d("transZ", [(0, -half), (500, -half - 700), (1000, -half)]))
    objects += layer("first", "from", "card.cge", params3d(scaleX=sx, transZ=half), [])
    objects += layer("second", "to", "card.cge", params3d(scaleX=sx, transY=-half, rotX=90), [])
    links = '    <linker id="box"><target id="first"/><target id="second"/></linker>\n'
    return scene(False, objects, links, anti_aliasing=True)


def flip(width):
    """A card turns half round about its vertical axis: the first picture on its front, the second
    on its back. The card backs away while it turns so that its edges stay inside the frame."""
    sx = width / 1280.0
    objects = '    <axis id="card"><paramSet>%s%s</paramSet></axis>\n' % (
        keys3d("rotY", [(0, 0), (1000, 180)]), keys3d("transZ", [(0, 0), (500, -1400), (1000, 0)]))
    objects += layer("front", "from", "card.cge", params3d(scaleX=sx), [])
    objects += layer("back", "to", "card.cge", params3d(scaleX=sx, rotY=180), [])
    links = '    <linker id="card"><target id="front"/><target id="back"/></linker>\n'
    return scene(False, objects, links, anti_aliasing=True)


# --- the list -------------------------------------------------------------------------------------

WIPES = [  # (material id, English name, category, mask maker, pictures, filter maker or None)
    ("wipe-right", "Wipe Right", "Wipes", wipe("right"), [WHITE], None),
    ("wipe-left", "Wipe Left", "Wipes", wipe("left"), [WHITE], None),
    ("wipe-up", "Wipe Up", "Wipes", wipe("up"), [WHITE], None),
    ("wipe-down", "Wipe Down", "Wipes", wipe("down"), [WHITE], None),
    ("wipe-up-right", "Wipe Up Right", "Wipes", wipe("upright"), [WHITE], None),
    ("wipe-up-left", "Wipe Up Left", "Wipes", wipe("upleft"), [WHITE], None),
    ("wipe-down-right", "Wipe Down Right", "Wipes", wipe("downright"), [WHITE], None),
    ("wipe-down-left", "Wipe Down Left", "Wipes", wipe("downleft"), [WHITE], None),
    ("iris-circle", "Circle Iris", "Wipes", iris("circle"), ["disc.png"], None),
    ("iris-diamond", "Diamond Iris", "Wipes", iris("diamond"), [WHITE], None),
    ("push-left", "Push Left", "Slides", push("left"), [WHITE], None),
    ("push-down", "Push Down", "Slides", push("down"), [WHITE], None),
    ("slide-right", "Slide Right", "Slides", slide("right"), [WHITE], None),
    ("slide-left", "Slide Left", "Slides", slide("left"), [WHITE], None),
    ("slide-up", "Slide Up", "Slides", slide("up"), [WHITE], None),
    ("slide-down", "Slide Down", "Slides", slide("down"), [WHITE], None),
    ("zoom-in", "Zoom In", "Zooms", zoom(True), [WHITE], None),
    ("zoom-out", "Zoom Out", "Zooms", zoom(False), [WHITE], None),
    ("spin", "Spin", "Zooms", spin, [WHITE], None),
    ("blur-dissolve", "Blur Dissolve", "Dissolves", blur_mask, [WHITE], ("blur", blur_filter)),
]

TRANSITIONS_3D = [  # (material id, English name, maker)
    ("cube-up", "Cube Up", cube_up),
    ("flip", "Flip", flip),
]


def main():
    # The iris disc grows to cover the frame: at 1080p it is shown some 2000 pixels across, and is
    # drawn that large so that its edge stays sharp to the end.
    pictures = {WHITE: solid((255, 255, 255, 255)), "disc.png": sharp(2048, 2048, disc_inside, (255, 255, 255))}
    out = Writer("transitions")
    for material, name, category, mask, used, extra_filter in WIPES:
        files = {}
        for suffix, _, w, h in ASPECTS:
            files["wipemask%s.xml" % suffix] = mask(w, h)
            if extra_filter:
                files["%s%s.xml" % (extra_filter[0], suffix)] = extra_filter[1](w, h)
        for picture in used:
            files[picture] = pictures[picture]
        meta = {"filters": [extra_filter[0]]} if extra_filter else None
        out.add("transition", material, name, category, "videotransition", files, ALL_ASPECTS, meta)
    for material, name, make in TRANSITIONS_3D:
        files = {"card.cge": cge_quad(-640, 640, 0, 1)}
        for suffix, _, w, h in ASPECTS:
            files["transition3d%s.xml" % suffix] = make(720.0 * w / h)
        out.add("transition", material, name, "3D", "videotransition", files, ALL_ASPECTS, {"is3D": True})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d transition packages" % len(rows))
