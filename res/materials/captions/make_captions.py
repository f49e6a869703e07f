#!/usr/bin/env python3
"""Writes the editor's own caption material into captions/packages/.

Run from anywhere: `python3 res/materials/captions/make_captions.py`. Made here:
  caption styles (style.xml, a text track's look: colour, outline, shadow, box);
  word art (renderer.xml, a layered fill of the letters: gradients, outlines, glows, offsets);
  bubbles (context.xml, a picture drawn around the caption by its constraint, drawn here);
  caption animations, in, out and loop (fragments of transform keys and per-letter animations);
  compound caption templates (caption<k><aspect>.xml, one text track each, listed in info.json; one
  layout per frame shape, the scene the frame's own size).
Fonts are the system's; nothing here names one.
"""

import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from materials_common import (ALL_ASPECTS, ASPECTS, Writer, animation, num, package_id, sharp, shown,  # noqa: E402
                              transform)


def colour(hex_text, alpha=1.0):
    r, g, b = (int(hex_text[i:i + 2], 16) / 255 for i in (0, 2, 4))
    return ",".join(num(v) for v in (r, g, b, alpha))


def text_track(attrs, height=72, duration=1000):
    extra = "".join(' %s="%s"' % (k, v) for k, v in attrs)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="1280" sceneHeight="720">\n'
            '  <textTrack source="Text" height="%d" clipStart="0" clipDuration="%d"%s/>\n</storyboard>\n'
            % (height, duration, extra))


# --- caption styles -------------------------------------------------------------------------------

def outline(fill, line, width=4):
    return [("color", colour(fill)), ("drawOutline", "1"), ("outlineWidth", num(width)), ("outlineColor", colour(line))]


def shadow(fill, shade="000000", dx=6, dy=-6, feather=6):
    return [("color", colour(fill)), ("drawShadow", "1"), ("shadowColor", colour(shade, 0.7)),
            ("shadowOffsetX", num(dx)), ("shadowOffsetY", num(dy)), ("shadowFeather", num(feather))]


def box(fill, back, alpha=0.85, radius=12):
    return [("color", colour(fill)), ("backgroundColor", colour(back, alpha)), ("backgroundRadius", num(radius))]


STYLES = [  # (material id, English name, attributes)
    ("style-classic-white", "Classic White", outline("FFFFFF", "000000", 3) + [("bold", "1")]),
    ("style-bold-yellow", "Bold Yellow", outline("FFD21E", "1A1A1A", 5) + [("bold", "1")]),
    ("style-news-box", "News Box", box("FFFFFF", "0B3D91") + [("bold", "1")]),
    ("style-white-box", "White Box", box("111111", "FFFFFF", 0.92)),
    ("style-soft-shadow", "Soft Shadow", shadow("FFFFFF")),
    ("style-hard-shadow", "Hard Shadow", shadow("FFE14D", "000000", 8, -8, 0) + [("bold", "1")]),
    ("style-pink-pop", "Pink Pop", outline("FF5FA2", "FFFFFF", 5) + [("bold", "1")]),
    ("style-mint", "Mint", outline("7DF3C6", "0E3B2E", 4)),
    ("style-italic-serif", "Quiet Italic", [("color", colour("F5F0E6")), ("italic", "1")]),
    ("style-red-alert", "Red Alert", box("FFFFFF", "D0202A", 0.95, 6) + [("bold", "1")]),
    ("style-sky", "Sky", outline("E8F6FF", "2C7BD6", 4) + [("bold", "1")]),
    ("style-wide-spaced", "Wide Spaced", [("color", colour("FFFFFF")), ("letterSpacing", "160"), ("bold", "1")]),
]


# --- word art -------------------------------------------------------------------------------------

def layer(**attrs):
    return "  <layer %s/>\n" % " ".join('%s="%s"' % (k, v) for k, v in attrs.items())


def render(*layers):
    return '<complexRender adjustColor="0">\n%s</complexRender>\n' % "".join(layers)


def gradient(*stops):
    return "|".join("%s|%s" % (colour(c), num(p)) for c, p in stops)


WORD_ART = [  # (material id, English name, complexRender text); layers are drawn first to last
    ("art-sunset", "Sunset", render(
        layer(component="outline", outlineWidth="8", fillMode="color", color=colour("3A0F2E")),
        layer(component="body", fillMode="gradient", gradientColors=gradient(("FFD23F", 0), ("FF5E62", 1)),
              gradientAngle="90"))),
    ("art-neon", "Neon", render(
        layer(component="outline", outlineWidth="10", fillMode="color", color=colour("00E5FF"), blurRadius="12"),
        layer(component="outline", outlineWidth="3", fillMode="color", color=colour("00E5FF")),
        layer(component="body", fillMode="color", color=colour("FFFFFF")))),
    ("art-gold", "Gold", render(
        layer(component="outline", outlineWidth="6", fillMode="color", color=colour("5A3A00")),
        layer(component="body", fillMode="gradient", gradientColors=gradient(("FFF1A8", 0), ("E0A526", 0.55), ("A86E00", 1)),
              gradientAngle="90"))),
    ("art-comic", "Comic", render(
        layer(component="body", fillMode="color", color=colour("000000"), transX="6", transY="-6"),
        layer(component="outline", outlineWidth="7", fillMode="color", color=colour("000000")),
        layer(component="body", fillMode="color", color=colour("FFE600")))),
    ("art-ice", "Ice", render(
        layer(component="outline", outlineWidth="6", fillMode="color", color=colour("FFFFFF")),
        layer(component="body", fillMode="gradient", gradientColors=gradient(("E6FBFF", 0), ("5BC0EB", 1)),
              gradientAngle="90"))),
    ("art-fire", "Fire", render(
        layer(component="outline", outlineWidth="8", fillMode="color", color=colour("FF6A00"), blurRadius="10"),
        layer(component="body", fillMode="gradient", gradientColors=gradient(("FFF200", 0), ("FF4E00", 1)),
              gradientAngle="90"))),
    ("art-candy", "Candy", render(
        layer(component="outline", outlineWidth="10", fillMode="color", color=colour("FF4FA0")),
        layer(component="outline", outlineWidth="5", fillMode="color", color=colour("FFFFFF")),
        layer(component="body", fillMode="color", color=colour("FF4FA0")))),
    ("art-retro", "Retro", render(
        layer(component="body", fillMode="color", color=colour("1B998B"), transX="8", transY="-8"),
        layer(component="body", fillMode="color", color=colour("ED217C"), transX="4", transY="-4"),
        layer(component="body", fillMode="color", color=colour("FFF8E7")))),
]


# --- bubbles --------------------------------------------------------------------------------------

def rounded(rx, ry, radius):
    def inside(px, py):
        qx, qy = max(abs(px) - (rx - radius), 0), max(abs(py) - (ry - radius), 0)
        return abs(px) <= rx and abs(py) <= ry and qx * qx + qy * qy <= radius * radius
    return inside


def speech(px, py):
    # A rounded box in the upper part and a tail down to a point at the lower left.
    body = rounded(1, 0.72, 0.35)(px, (py - 0.25) / 0.75 * 0.72) if py > -0.5 else False
    t = (py + 1) / 0.6  # 0 at the tail's point, 1 where it meets the box
    tail = 0 <= t <= 1 and -0.18 - 0.52 * t < px < -0.18 + 0.08 * t
    return body or tail


def thought(px, py):
    cloud = any((px - cx) ** 2 / rx ** 2 + (py - cy) ** 2 / ry ** 2 <= 1 for cx, cy, rx, ry in
                [(0, 0.25, 0.8, 0.55), (-0.55, 0.2, 0.45, 0.45), (0.55, 0.2, 0.45, 0.45), (-0.25, 0.55, 0.4, 0.35),
                 (0.3, 0.55, 0.4, 0.35)])
    dots = (px + 0.55) ** 2 + (py + 0.55) ** 2 <= 0.013 or (px + 0.75) ** 2 + (py + 0.82) ** 2 <= 0.006
    return cloud or dots


def burst(px, py):
    r = math.hypot(px, py)
    a = math.atan2(py, px)
    edge = 0.82 + 0.18 * math.cos(12 * a)
    return r <= edge


def ribbon(px, py):
    # A band with a swallow-tail notch cut into each end.
    return abs(py) <= 0.6 and abs(px) <= 0.85 + 0.15 * abs(py) / 0.6


class Room:
    """Where a bubble's shape holds its text: the rectangle, in the picture's -1..1 coordinates (y
    up), that lies inside the shape with a margin. The picture is stretched round the text, so the
    text lands in that rectangle at any size and number of lines when the bubble reaches past the
    text by shares of the text's own width and height (and a few fixed units) that put it there."""

    FIXED = 16  # scene units round the text before the shares are taken

    def __init__(self, half_width, top, bottom):
        self.half_width, self.top, self.bottom = half_width, top, bottom

    def shares(self):
        """(sideways, above, below): how far the picture reaches past the text, in shares of the
        padded text's width (sideways) and height."""
        tall = self.top - self.bottom
        return (1 / self.half_width - 1) / 2, (1 - self.top) / tall, (1 + self.bottom) / tall

    def constraint(self):
        f = self.FIXED
        side, above, below = self.shares()
        def reach(share, size):
            # f + share * (size + 2 f)
            return "%s+%s*%s" % (num(round(f + 2 * f * share, 3)), size, num(round(share, 4)))
        return "cl-(%s):cr+%s:cb-(%s):ct+%s" % (reach(side, "cw"), reach(side, "cw"), reach(below, "ch"),
                                               reach(above, "ch"))

    def picture_size(self, text_w, text_h):
        side, above, below = self.shares()
        w, h = text_w + 2 * self.FIXED, text_h + 2 * self.FIXED
        return w * (1 + 2 * side), h * (1 + above + below)


def bubble_context(picture, room, text_colour, scene=(1280, 720)):
    """The bubble round a caption on a scene of the frame's shape (the 16:9 scene's shorter side of
    720 units kept), so that a caption in a bubble keeps its size against the frame's shorter side
    and the bubble has the frame's whole width on a tall frame."""
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="%d" sceneHeight="%d">\n'
            '  <track source="%s" width="400" height="160" clipStart="0" clipDuration="1000" repeat="true" captionConstraint="%s"/>\n'
            '  <textTrack source="Text" height="60" clipStart="0" clipDuration="1000" color="%s" bold="1" hasConstraint="1"/>\n'
            '</storyboard>\n' % (scene[0], scene[1], picture, room.constraint(), text_colour))


# A bubble's picture is stretched round its caption's text, reaching past it by shares of the text's
# size, so its size on the frame goes with the text. It is drawn for a text of two lines of some 18
# letters of the bubble's text size (640 x 120 scene units, about 960 x 180 pixels on a 1080p frame)
# at the size a 1080p frame shows that: a text of one line or of a few lines, shorter or longer,
# shrinks or stretches it by less than two, where a small picture was magnified many times into a
# blurred outline.
BUBBLE_TEXT = (640, 120)


def bubble_picture(inside, rgb, room):
    w, h = room.picture_size(*BUBBLE_TEXT)
    return sharp(shown(w), shown(h), inside, rgb)


BUBBLES = [  # (material id, English name, picture maker, colour, where it holds its text, text colour)
    # Below the rounded box of the speech bubble comes its tail.
    ("bubble-speech", "Speech Bubble", speech, (255, 255, 255), Room(0.78, 0.8, -0.28), colour("111111")),
    # The cloud's lobes round its middle; its two dots below.
    ("bubble-thought", "Thought Bubble", thought, (245, 245, 255), Room(0.6, 0.65, -0.2), colour("222244")),
    # Inside the circle the burst's notches leave.
    ("bubble-burst", "Burst", burst, (255, 214, 0), Room(0.5, 0.36, -0.36), colour("B00020")),
    ("bubble-tag", "Tag", rounded(1, 1, 0.5), (20, 20, 20), Room(0.85, 0.6, -0.6), colour("FFFFFF")),
    ("bubble-note", "Sticky Note", rounded(1, 1, 0.08), (255, 236, 120), Room(0.84, 0.74, -0.74), colour("3A2E00")),
    # Clear of the notches cut into the band's ends.
    ("bubble-ribbon", "Ribbon", ribbon, (200, 30, 60), Room(0.72, 0.45, -0.45), colour("FFFFFF")),
]


# --- caption animations ---------------------------------------------------------------------------

def fx(*parts):
    return transform(*parts)


def both(px, py, pairs, curve=None):
    return animation(px, pairs, curve) + animation(py, pairs, curve)


def per_letter(phase_mode, phase_time, effect_text, ref=None, role=None):
    ref_attr = ' animationRefDuration="%d"' % ref if ref else ""
    role_attr = ' captionRole="%s"' % role if role else ""
    return ('<charAnimationDesc phaseMode="%s" phaseTime="%d"%s%s><charAnimation charMatchRule="periodicIndex" '
            'firstIndex="0" period="1">%s</charAnimation></charAnimationDesc>'
            % (phase_mode, phase_time, ref_attr, role_attr, effect_text))


CAPTION_ANIMATIONS = [  # (material id, English name, package type, file, fragment)
    ("caption-fade-in", "Fade In", "captioninanimation", "in-animation.xml",
     fx(animation("opacity", [(0, 0), (1000, 1)], "inOutSine"))),
    ("caption-rise-in", "Rise", "captioninanimation", "in-animation.xml",
     fx(animation("transY", [(0, -120), (1000, 0)], "outCubic"), animation("opacity", [(0, 0), (600, 1), (1000, 1)]))),
    ("caption-pop-in", "Pop", "captioninanimation", "in-animation.xml",
     fx(both("scaleX", "scaleY", [(0, 0), (1000, 1)], "outBack"))),
    ("caption-slide-in", "Slide In", "captioninanimation", "in-animation.xml",
     fx(animation("transX", [(0, -700), (1000, 0)], "outCubic"))),
    ("caption-typewriter", "Typewriter", "captioninanimation", "in-animation.xml",
     per_letter("leftToRight", 900, fx(animation("opacity", [(0, 0), (99, 0), (100, 1), (1000, 1)])), role="in")),
    ("caption-bounce-in", "Bounce In", "captioninanimation", "in-animation.xml",
     per_letter("leftToRight", 500, fx(animation("transY", [(0, 200), (500, 0)], "outBounce"),
                                       animation("opacity", [(0, 0), (100, 1), (500, 1)])), role="in")),
    ("caption-blur-in", "Blur In", "captioninanimation", "in-animation.xml",
     fx(animation("opacity", [(0, 0), (500, 1), (1000, 1)])) +
     '<effect name="gaussianBlur">%s</effect>' % animation("radius", [(0, 24), (1000, 0)], "outQuad")),
    ("caption-fade-out", "Fade Out", "captionoutanimation", "out-animation.xml",
     fx(animation("opacity", [(0, 1), (1000, 0)], "inOutSine"))),
    ("caption-sink-out", "Sink", "captionoutanimation", "out-animation.xml",
     fx(animation("transY", [(0, 0), (1000, -120)], "inCubic"), animation("opacity", [(0, 1), (400, 1), (1000, 0)]))),
    ("caption-shrink-out", "Shrink", "captionoutanimation", "out-animation.xml",
     fx(both("scaleX", "scaleY", [(0, 1), (1000, 0)], "inBack"))),
    ("caption-wave", "Wave", "captionanimation", "animation.xml",
     per_letter("leftToRight", 500, fx(animation("transY", [(0, 0), (250, 30), (500, 0), (750, -30), (1000, 0)],
                                                 "inOutSine")))),
    ("caption-pulse", "Pulse", "captionanimation", "animation.xml",
     fx(both("scaleX", "scaleY", [(0, 1), (500, 1.2), (1000, 1)], "inOutSine"))),
    ("caption-swing", "Swing", "captionanimation", "animation.xml",
     fx(animation("rotationZ", [(0, 0), (250, 8), (750, -8), (1000, 0)], "inOutSine"))),
]


# --- compound captions ----------------------------------------------------------------------------

# A template is laid out on the 16:9 scene of 1280 x 720 and placed on every other frame shape by
# this rule: the layout shrinks with the frame's width (a narrow frame shows the same line at the
# same share of its width), about the centre; a line placed from the bottom left corner (a lower
# third) keeps its distance from the left side in the frame's width and its height above the
# bottom as a share of the frame's height. Every line also breaks into lines where it would pass the
# frame's inner width, so that a text longer than the placeholder stays in the frame too.
BASE_W, BASE_H = 1280, 720
MARGIN = 0.05  # the share of the width kept clear at each side


def compound_item(w, h, text, height, y, grow, attrs, x=0, align=None, seam=None):
    """One item at `y`, the edge of its text that stays put: its bottom when it grows upwards
    ("up"), its top when it grows downwards ("down"). A line that breaks into more lines grows away
    from its neighbour, so that the items of a template never run into each other."""
    f = min(1.0, w / BASE_W)
    extra = "".join(' %s="%s"' % (k, v) for k, v in attrs)
    if align:
        extra += ' alignX="%s" textAlign="%s"' % (align, align)
    extra += ' alignY="%s"' % {"up": "bottom", "down": "top"}[grow]
    if align == "left":
        # The left edge keeps its distance from the frame's left side, in the frame's own width.
        px = -w / 2 + (x + BASE_W / 2) * f
    else:
        px = x * f
    # Lines placed from the bottom (a `seam` between them, a height on the 16:9 scene) keep the
    # seam's share of the frame's height above the bottom edge, so that on a tall frame they stay
    # clear of the bottom, where phones lay their controls; their distances from the seam shrink
    # like the text.
    if seam is not None:
        py = -h / 2 + (seam + BASE_H / 2) * h / BASE_H + (y - seam) * f
    else:
        py = y * f
    # The width a line may take before it breaks: up to the inner right edge from a left-aligned
    # start, the inner width for a centred line.
    room = w / 2 - w * MARGIN - px if align == "left" else w * (1 - 2 * MARGIN)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="%d" sceneHeight="%d">\n'
            '  <textTrack source="%s" height="%s" posX="%s" posY="%s" wrapWidth="%s" clipStart="0" clipDuration="1000"%s/>\n'
            '</storyboard>\n' % (w, h, text, num(height * f), num(px), num(py), num(room), extra))


COMPOUND = [  # (material id, English name, [(placeholder, height, y, growth, attributes, x, align, seam from bottom)])
    ("compound-title-subtitle", "Title With Subtitle", [
        ("TITLE", 110, -12, "up", outline("FFFFFF", "000000", 4) + [("bold", "1")], 0, None, None),
        ("Subtitle goes here", 48, -22, "down", [("color", colour("FFD21E"))], 0, None, None)]),
    ("compound-lower-third", "Lower Third", [
        ("Name Surname", 56, -262, "up", box("FFFFFF", "0B3D91", 0.9, 4) + [("bold", "1")], -600, "left", -268),
        ("Role or place", 38, -273, "down", box("0B3D91", "FFFFFF", 0.9, 4), -600, "left", -268)]),
    ("compound-callout", "Call-Out", [
        ("LOOK HERE", 64, 84, "up", box("111111", "FFE600", 0.95, 10) + [("bold", "1")], 0, None, None),
        ("details in a line", 36, 71, "down", shadow("FFFFFF"), 0, None, None)]),
    ("compound-end-card", "End Card", [
        ("THANKS FOR WATCHING", 84, -7, "up", outline("FFFFFF", "000000", 3) + [("bold", "1")], 0, None, None),
        ("Subscribe for more", 44, -24, "down", box("FFFFFF", "D0202A", 0.95, 10), 0, None, None)]),
]


def main():
    out = Writer("captions")
    for material, name, attrs in STYLES:
        pid = package_id(material)
        info = '<captionStyleInfo uuid="%s" version="1" minSdkVersion="1.0.0"/>\n' % pid
        out.add("caption-style", material, name, "Styles", "captionstyle",
                {"style.xml": text_track(attrs), "info.xml": info}, json_info=False)
    for material, name, text in WORD_ART:
        out.add("word-art", material, name, "Word Art", "captionrenderer", {"renderer.xml": text},
                extra={"fontSize": 72})
    for material, name, shape, rgb, room, text_colour in BUBBLES:
        files = {"bubble.png": bubble_picture(shape, rgb, room)}
        for suffix, _, w, h in ASPECTS:
            files["context%s.xml" % suffix] = bubble_context("bubble.png", room, text_colour, (w, h))
        out.add("bubble", material, name, "Bubbles", "captioncontext", files, ALL_ASPECTS, extra={"version": 2})
    for material, name, kind, file_name, fragment in CAPTION_ANIMATIONS:
        role = {"captioninanimation": "In", "captionoutanimation": "Out", "captionanimation": "Loop"}[kind]
        out.add("caption-animation", material, name, role, kind, {file_name: fragment}, extra={"refDuration": 1000})
    for material, name, items in COMPOUND:
        files = {}
        captions = []
        for k, (text, height, y, grow, attrs, x, align, seam) in enumerate(items):
            for suffix, _, w, h in ASPECTS:
                files["caption%d%s.xml" % (k, suffix)] = compound_item(w, h, text, height, y, grow, attrs, x, align,
                                                                       seam)
            captions.append({"captionStyleFileBaseName": "caption%d" % k, "placeholderText": text})
        out.add("compound-caption", material, name, "Templates", "compoundcaption", files, ALL_ASPECTS,
                extra={"captions": captions})
    return out.finish()


if __name__ == "__main__":
    rows = main()
    print("%d caption packages" % len(rows))
