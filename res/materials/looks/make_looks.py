#!/usr/bin/env python3
"""Writes the editor's own colour looks into looks/packages/.

Run from anywhere: `python3 res/materials/looks/make_looks.py`. A look is a video effect package
(fx.xml): a storyboard that draws the clip's own picture (":1") through tone curves ("colorRemap")
and a colour correction ("basicCC"), the same two stages the ten built-in looks use. With those ten
they make twenty.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(HERE)), "appfx", "storyboard"))
from materials_common import Writer  # noqa: E402
from make_presets import curve, effect, s_curve, storyboard, tones  # noqa: E402


def look(remap, cc, cc_first=False):
    chain = [effect("colorRemap", remap) if remap else "", effect("basicCC", cc) if cc else ""]
    if cc_first:
        chain.reverse()
    return storyboard(1280, 720, '  <track source=":1" clipStart="0" clipDuration="1" repeat="true">%s</track>\n'
                      % "".join(chain))


LOOKS = [  # (material id, English name, document[, package version])
    # Film: a gentle S-curve, lifted blacks, a touch less colour and warm highlights.
    ("look-film", "Film", look([("curveRGB", curve([(0, 0.1), (0.25, 0.2), (0.5, 0.5), (0.75, 0.82), (1, 0.93)])),
                                ("curveRed", curve([(0, 0.02), (0.5, 0.53), (1, 1)])),
                                ("curveBlue", curve([(0, 0.04), (0.5, 0.45), (1, 0.9)]))],
                               tones(midtone={"saturation": 0.78}, highlight={"redGain": 1.08, "blueGain": 0.9})), 2),
    # Warm: more red, less blue.
    ("look-warm", "Warm", look([("curveRed", curve([(0, 0), (0.5, 0.56), (1, 1)])),
                                ("curveBlue", curve([(0, 0), (0.5, 0.44), (1, 0.93)]))], [("saturation", 1.05)])),
    # Cool: more blue, less red.
    ("look-cool", "Cool", look([("curveRed", curve([(0, 0), (0.5, 0.45), (1, 0.95)])),
                                ("curveBlue", curve([(0, 0.03), (0.5, 0.57), (1, 1)]))], [("saturation", 0.98)])),
    # Faded: blacks well lifted, whites lowered, colour reduced.
    ("look-faded", "Faded", look([("curveRGB", curve([(0, 0.18), (0.5, 0.52), (1, 0.88)]))], [("saturation", 0.7)])),
    # Mono: no colour, a firmer contrast.
    ("look-mono", "Mono", look([("curveRGB", curve(s_curve(0, 0.5, 1, lift=0.05)))], [("saturation", 0)], True)),
    # Sepia: no colour, then a brown tone by the channel curves.
    ("look-sepia", "Sepia", look([("curveRed", curve([(0, 0.08), (0.5, 0.6), (1, 1)])),
                                  ("curveGreen", curve([(0, 0.04), (0.5, 0.48), (1, 0.92)])),
                                  ("curveBlue", curve([(0, 0), (0.5, 0.33), (1, 0.74)]))], [("saturation", 0)], True)),
    # Vivid: strong colour and contrast.
    ("look-vivid", "Vivid", look([("curveRGB", curve(s_curve(0, 0.5, 1, lift=0.06)))],
                                 [("saturation", 1.45), ("contrast", 1.08)])),
    # Night: dark and blue, as a day scene graded for night.
    ("look-night", "Night", look([("curveRGB", curve([(0, 0), (0.5, 0.3), (1, 0.7)])),
                                  ("curveBlue", curve([(0, 0.05), (0.5, 0.62), (1, 1)]))], [("saturation", 0.6)])),
    # Teal and orange: shadows and mid-tones pulled towards teal, highlights and skin towards orange
    # by opposite red and blue curves, over the tone gains, so that the split shows on any picture.
    ("look-teal-orange", "Teal & Orange",
     look([("curveRed", curve([(0, 0), (0.25, 0.17), (0.5, 0.47), (0.75, 0.84), (1, 1)])),
           ("curveGreen", curve([(0, 0.02), (0.25, 0.26), (0.5, 0.51), (0.75, 0.76), (1, 0.98)])),
           ("curveBlue", curve([(0, 0.08), (0.25, 0.34), (0.5, 0.53), (0.75, 0.66), (1, 0.86)]))],
          tones(shadow={"blueGain": 1.25, "greenGain": 1.08, "redGain": 0.78},
                highlight={"redGain": 1.18, "greenGain": 1.03, "blueGain": 0.75},
                midtone={"saturation": 1.2}), True), 2),
    # Vintage: green-yellow mid-tones, faded blacks, soft contrast.
    ("look-vintage", "Vintage", look([("curveRGB", curve([(0, 0.1), (0.5, 0.52), (1, 0.93)])),
                                      ("curveGreen", curve([(0, 0.03), (0.5, 0.54), (1, 0.98)])),
                                      ("curveBlue", curve([(0, 0.08), (0.5, 0.45), (1, 0.85)]))], [("saturation", 0.8)])),
]


def main():
    out = Writer("looks")
    for row in LOOKS:
        material, name, text = row[:3]
        # A look made again gets a newer version, which replaces the one a user has installed.
        version = row[3] if len(row) > 3 else 1
        out.add("filter", material, name, "Looks", "videofx", {"fx.xml": text},
                extra={"version": version} if version > 1 else None)
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d look packages" % len(rows))
