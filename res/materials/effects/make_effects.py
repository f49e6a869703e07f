#!/usr/bin/env python3
"""Writes the editor's own particle effects into effects/packages/.

Run from anywhere: `python3 res/materials/effects/make_effects.py`. A particle effect is a video
effect package whose metadata names the particle kind ("effectType": "particle") and whose fx.xml is
a particle system description: emitters on a 1280 x 720 scene with their rates, lives, speeds and
sprite pictures (drawn here), drawn over the clip.

A moving effect is a video effect package whose fx.xml is a storyboard: the clip's own picture
(":1") through a built-in filter whose setting is animated, on a track that repeats, so that the
effect goes on moving over a clip of any length.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from materials_common import Writer, animation, disc_inside, effect, num, params, sharp, shown, storyboard  # noqa: E402


# The particle scene covers the frame: a portrait 1080 x 1920 frame shows its 720 units of height
# at 1920 / 720 pixels a unit, the most any 1080p frame does.
PARTICLE_SHOWN = 1920 / 720


def sprite(attrs, inside, colour):
    """The picture of an emitter's particles (`attrs` its attributes), drawn at the size its largest
    particle (its size plus its size's variation, in scene units) is shown at on a 1080p frame."""
    a = dict(attrs)
    side = shown(a["size"] + a.get("sizeVariation", 0), per_unit=PARTICLE_SHOWN)
    return sharp(side, side, inside, colour)


def soft_dot(px, py):
    return px * px + py * py <= 1


def emitter(attrs, velocity, animations="", acceleration=None, shape=None):
    text = "  <emitter %s>\n" % " ".join('%s="%s"' % (k, v if isinstance(v, str) else num(v)) for k, v in attrs)
    text += '    <velocity type="angle" angle="%s" angleVariation="%s" magnitude="%s" magnitudeVariation="%s"/>\n' % tuple(
        num(v) for v in velocity)
    if acceleration:
        text += '    <acceleration type="point" x="%s" xVariation="%s" y="%s" yVariation="%s"/>\n' % tuple(
            num(v) for v in acceleration)
    if shape:
        text += "    <shape %s/>\n" % shape
    text += animations
    return text + "  </emitter>\n"


def anim(name, keys):
    body = "".join('<key time="%d" value="%s"/>' % (t, v if isinstance(v, str) else num(v)) for t, v in keys)
    return '    <animation name="%s">%s</animation>\n' % (name, body)


def system(preroll, *emitters):
    # Pre-rolled by about a particle's life, so that a clip's first picture already shows a full field.
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<particleSystem sceneWidth="1280" sceneHeight="720" preroll="%d">\n%s'
            '</particleSystem>\n' % (preroll, "".join(emitters)))


def snowfall():
    attrs = [("name", "snow"), ("width", 1400), ("height", 10), ("offsetY", 370), ("emitRate", 60),
             ("lifeSpan", 6000), ("lifeSpanVariation", 1000), ("size", 14), ("sizeVariation", 8),
             ("source", "flake.png"), ("alpha", 0.9), ("alphaVariation", 0.1)]
    e = emitter(attrs, (-90, 15, 140, 40), anim("opacity", [(0, 0), (10, 1), (85, 1), (100, 0)]),
                acceleration=(0, 10, 0, 0))
    return system(6000, e), {"flake.png": sprite(attrs, soft_dot, (255, 255, 255))}


def fireflies():
    attrs = [("name", "fireflies"), ("width", 1200), ("height", 620), ("emitRate", 24), ("lifeSpan", 3000),
             ("lifeSpanVariation", 800), ("size", 18), ("sizeVariation", 8), ("source", "glow.png"),
             ("color", "1,0.9,0.4,1"), ("entryEffect", "scale")]
    e = emitter(attrs, (90, 180, 40, 30), anim("opacity", [(0, 0), (30, 1), (70, 1), (100, 0)]))
    glow = lambda px, py: px * px + py * py <= 1
    return system(3000, e), {"glow.png": sprite(attrs, glow, (255, 240, 170))}


def bokeh():
    attrs = [("name", "bokeh"), ("width", 1280), ("height", 720), ("emitRate", 8), ("lifeSpan", 4000),
             ("size", 90), ("sizeVariation", 50), ("source", "ring.png"), ("colorVariation", 0.3),
             ("color", "0.8,0.8,1,1"), ("alpha", 0.5)]
    e = emitter(attrs, (90, 180, 20, 10), anim("opacity", [(0, 0), (40, 0.6), (60, 0.6), (100, 0)]))
    return system(3000, e), {"ring.png": sprite(attrs, disc_inside, (255, 255, 255))}


def rising_sparks():
    attrs = [("name", "sparks"), ("width", 900), ("height", 10), ("offsetY", -370), ("emitRate", 50),
             ("lifeSpan", 1800), ("lifeSpanVariation", 500), ("size", 10), ("sizeVariation", 5), ("endSize", 2),
             ("source", "spark.png"), ("color", "1,0.6,0.15,1"), ("redVariation", 0.05), ("greenVariation", 0.2)]
    e = emitter(attrs, (90, 25, 380, 120), anim("opacity", [(0, 1), (70, 1), (100, 0)]),
                acceleration=(0, 30, -60, 20))
    return system(2000, e), {"spark.png": sprite(attrs, soft_dot, (255, 255, 255))}


def repeating_filter(period, filter_text):
    return storyboard(1280, 720, '  <track source=":1" clipStart="0" clipDuration="%d" repeat="true">%s</track>\n'
                      % (period, filter_text))


def line_shift():
    # The lines slide sideways, each at its own speed, and settle back: one run every two seconds.
    return repeating_filter(2000, effect("line", animation("progress", [(0, 0), (2000, 1)]),
                                         fixed=[("style", "swipe"), ("angle", 0)]))


def water_ripple():
    # The ripple spreads from the middle and dies away within about a second; it starts again every
    # one and a half seconds for as long as the clip lasts.
    return repeating_filter(1500, effect("waterRipple"))


MOVING_EFFECTS = [  # (material id, English name, category, maker)
    ("line-shift", "Line Shift", "Stylise", line_shift),
    ("water-ripple", "Water Ripple", "Distort", water_ripple),
]

EFFECTS = [  # (material id, English name, maker)
    ("particles-snowfall", "Snowfall", snowfall),
    ("particles-fireflies", "Fireflies", fireflies),
    ("particles-bokeh", "Bokeh", bokeh),
    ("particles-rising-sparks", "Rising Sparks", rising_sparks),
]


def main():
    out = Writer("effects")
    for material, name, make in EFFECTS:
        description, pictures = make()
        files = dict(pictures)
        files["fx.xml"] = description
        # Version 2 was pre-rolled, version 3 has its pictures drawn at the size a 1080p frame shows
        # them; a newer version replaces the one a user has installed.
        out.add("effect", material, name, "Particles", "videofx", files, extra={"effectType": "particle", "version": 3})
    for material, name, category, make in MOVING_EFFECTS:
        out.add("effect", material, name, category, "videofx", {"fx.xml": make()})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d effect packages" % len(rows))
