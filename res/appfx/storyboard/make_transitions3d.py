#!/usr/bin/env python3
"""The built-in 3D transitions: scene documents and the quad models they load.

Called by make_presets.py (which writes the resource list); not run on its own. Layout under
":/appfx/storyboard/transition/":
  <folder>/transition3d[<aspect>].xml   the scene in the plain 16:9 form and six aspect forms
  <folder>/*.cge                        the models the scenes load (a few kilobytes each)

Every scene is 720 high and lasts 1000 ms. The default camera sits 2000 units in front of the
origin with a vertical field of view whose half-height there is 360, so a 720-high quad at the
origin fills the frame exactly: at 0 ms the first input stands there untouched and at 1000 ms the
second one, and the frames between move them in depth. The models are 16:9 quads 1280 x 720; the
aspect forms widen or narrow them with the layer's own scale (applied before its rotation, so turns
stay rigid) and move them by distances made from the frame width.
"""

import struct

# --- models ---------------------------------------------------------------------------------------


def cge_quad(x0, x1, u0, u1, half_height=360.0):
    """A one-frame model file: a triangle list of 4 vertices and 6 16-bit indices with texture
    coordinates, from x0 to x1 and +-half_height, showing the texture from u0 to u1 (v up)."""
    positions = [x0, half_height, 0, x0, -half_height, 0, x1, half_height, 0, x1, -half_height, 0]
    texcoords = [u0, 1, u0, 0, u1, 1, u1, 0]
    indices = [0, 1, 2, 2, 1, 3]
    table_at = 32
    data_at = 4128  # the table's page and its padding first, as every model of the kit has it
    pos_bytes = struct.pack("<12f", *positions)
    tex_bytes = struct.pack("<8f", *texcoords)
    idx_bytes = struct.pack("<6H", *indices)
    pos_at = data_at
    tex_at = pos_at + len(pos_bytes)
    idx_at = tex_at + len(tex_bytes)
    header = b".CGE" + struct.pack("<IIIQ", 1, 24, 1, table_at) + bytes(8)
    entry = struct.pack("<IIII", 8, 4, 6, 2)
    entry += struct.pack("<QQQ", pos_at, tex_at, 0)
    entry += struct.pack("<I", 0)  # reserved
    entry += struct.pack("<Q", idx_at)
    entry += struct.pack("<6f", min(x0, x1), max(x0, x1), -half_height, half_height, 0, 0)
    entry += struct.pack("<16f", *[1.0 if k % 5 == 0 else 0.0 for k in range(16)])
    assert len(entry) == 140
    out = bytearray(header + entry)
    out += bytes(data_at - len(out))
    out += pos_bytes + tex_bytes + idx_bytes
    return bytes(out)


# --- documents ------------------------------------------------------------------------------------


def num(v):
    text = ("%.3f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def keys(name, points, curve="inOutCubic"):
    """An animation of one parameter: points are (time, value); every segment eases with curve."""
    body = "".join(
        '<key time="%d" value="%s"%s/>' % (t, num(v), ' curveMode="%s"' % curve if i + 1 < len(points) else "")
        for i, (t, v) in enumerate(points))
    return '<animation paramName="%s">%s</animation>' % (name, body)


def params(**values):
    return "".join('<param name="%s" value="%s"/>' % (k, num(v)) for k, v in values.items())


def layer(lid, source, model, static, animations, extra=""):
    return ('    <layer id="%s" geometryType="geometryLoader" source="%s"%s>\n'
            '      <paramSet>%s%s</paramSet>\n'
            '      <geometryParamSet><param name="modelFile" value="%s"/></geometryParamSet>\n'
            '    </layer>\n' % (lid, source, extra, static, "".join(animations), model))


def scene(zbuffer, objects, links="", anti_aliasing=False):
    """`anti_aliasing` draws the scene multisampled, so that the edges of turned cards are smooth."""
    text = '<?xml version="1.0" encoding="UTF-8"?>\n'
    smooth = ' antiAliasing="true"' if anti_aliasing else ""
    text += '<storyboard3d sceneHeight="720" duration="1000" zBuffer="%s"%s>\n' % ("true" if zbuffer else "false",
                                                                                      smooth)
    text += ('  <imageSourceTable>\n    <imageSource id="from" path=":1"/>\n    <imageSource id="to" path=":2"/>\n'
             '  </imageSourceTable>\n')
    text += '  <objectTable>\n    <camera id="camera"/>\n' + objects + "  </objectTable>\n"
    if links:
        text += "  <linkTable>\n" + links + "  </linkTable>\n"
    return text + "</storyboard3d>\n"


def swap(width):
    """The two pictures trade places: the first slides aside and back while the second comes out from
    behind it on the other side, each turned a little towards the middle, and ends in front."""
    sx = width / 1280.0
    side = width * 0.55
    deep = -1400.0
    first = layer("first", "from", "quan.cge", params(scaleX=sx), [
        keys("transX", [(0, 0), (500, -side), (1000, 0)]),
        keys("transZ", [(0, 0), (1000, deep)]),
        keys("rotY", [(0, 0), (500, 30), (1000, 0)]),
    ])
    second = layer("second", "to", "quan.cge", params(scaleX=sx), [
        keys("transX", [(0, 0), (500, side), (1000, 0)]),
        keys("transZ", [(0, deep), (1000, 0)]),
        keys("rotY", [(0, 0), (500, -30), (1000, 0)]),
    ])
    return scene(True, first + second)


def turning(width):
    """The pictures are two faces of a box that turns a quarter round about its vertical axis: the
    first faces the camera, the second is the side on its right and ends facing the camera. The box
    backs away while it turns so that its corner stays inside the frame. A box seen from outside
    never shows one face over another (back faces are not drawn), so no depth buffer is needed."""
    sx = width / 1280.0
    half = width / 2.0
    objects = '    <axis id="box"><paramSet>%s%s</paramSet></axis>\n' % (
        keys("rotY", [(0, 0), (1000, -90)]), keys("transZ", [(0, -half), (500, -half - 900), (1000, -half)]))
    objects += layer("first", "from", "card.cge", params(scaleX=sx, transZ=half), [])
    objects += layer("second", "to", "card.cge", params(scaleX=sx, transX=half, rotY=90), [])
    links = '    <linker id="box"><target id="first"/><target id="second"/></linker>\n'
    return scene(False, objects, links)


def push_bottom_right(width):
    """The second picture comes in from the upper left, folded down its middle like an opened book,
    and flattens as it lands; the first, folded the same way, is pushed back towards the lower right.
    Each picture is two half-width layers hinged at the fold on an axis that carries the move."""
    sx = width / 1280.0
    fold = [(0, 0), (500, 28), (1000, 0)]
    unfold = [(t, -v) for t, v in fold]
    # Each leaves or enters the frame across its top or bottom edge, so the moves work at every aspect.
    objects = '    <axis id="fromAxis"><paramSet>%s%s%s</paramSet></axis>\n' % (
        keys("transX", [(0, 0), (1000, width * 0.6)]), keys("transY", [(0, 0), (1000, -950)]),
        keys("transZ", [(0, 0), (1000, -800)]))
    objects += '    <axis id="toAxis"><paramSet>%s%s%s</paramSet></axis>\n' % (
        keys("transX", [(0, -width * 0.6), (1000, 0)]), keys("transY", [(0, 850), (1000, 0)]),
        keys("transZ", [(0, -400), (1000, 0)]))
    objects += layer("fromLeft", "from", "left.cge", params(scaleX=sx), [keys("rotY", fold)])
    objects += layer("fromRight", "from", "right.cge", params(scaleX=sx), [keys("rotY", unfold)])
    objects += layer("toLeft", "to", "left.cge", params(scaleX=sx), [keys("rotY", fold)])
    objects += layer("toRight", "to", "right.cge", params(scaleX=sx), [keys("rotY", unfold)])
    links = ('    <linker id="fromAxis"><target id="fromLeft"/><target id="fromRight"/></linker>\n'
             '    <linker id="toAxis"><target id="toLeft"/><target id="toRight"/></linker>\n')
    return scene(True, objects, links)


TRANSITIONS = [
    ("swap", swap, {"quan.cge": cge_quad(-640, 640, 0, 1)}),
    ("turning", turning, {"card.cge": cge_quad(-640, 640, 0, 1)}),
    ("pushbottomright", push_bottom_right, {"left.cge": cge_quad(-640, 0, 0, 0.5), "right.cge": cge_quad(0, 640, 0.5, 1)}),
]


def write_transitions3d(write, aspects):
    """Writes every 3D transition through write(relative path, text or bytes); aspects lists
    (suffix, width, height) with the plain 16:9 form first."""
    for folder, make, models in TRANSITIONS:
        for suffix, w, h in aspects:
            # The scene is 720 high whatever the frame: only the width follows the aspect.
            write("transition/%s/transition3d%s.xml" % (folder, suffix), make(720.0 * w / h))
        for name, data in models.items():
            write("transition/%s/%s" % (folder, name), data)
