"""Helpers the material scripts share: pictures drawn in code, storyboard text, package files.

Every package is written deterministically (fixed ids, fixed archive times, sorted entries), so a
rerun of a script reproduces the committed files byte for byte.
"""

import hashlib
import io
import json
import math
import os
import struct
import uuid
import zipfile
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(ROOT))

# The engine's asset type numbers and the file endings its package lists look for.
TYPES = {
    "videofx": (0, ".videofx"),
    "videotransition": (1, ".videotransition"),
    "captionstyle": (2, ".captionstyle"),
    "animatedsticker": (3, ".animatedsticker"),
    "compoundcaption": (7, ".compoundcaption"),
    "captioncontext": (8, ".captioncontext"),
    "captionrenderer": (9, ".captionrenderer"),
    "captionanimation": (10, ".captionanimation"),
    "captioninanimation": (11, ".captioninanimation"),
    "captionoutanimation": (12, ".captionoutanimation"),
    "animatedstickeranimation": (16, ".animatedstickeranimation"),
    "animatedstickerinanimation": (17, ".animatedstickerinanimation"),
    "animatedstickeroutanimation": (18, ".animatedstickeroutanimation"),
}

# Aspect suffix, name in the metadata, scene width and height. The plain name is the 16:9 form.
ASPECTS = [
    ("", "16v9", 1280, 720),
    ("1v1", "1v1", 720, 720),
    ("9v16", "9v16", 720, 1280),
    ("4v3", "4v3", 960, 720),
    ("3v4", "3v4", 720, 960),
    ("18v9", "18v9", 1440, 720),
    ("9v18", "9v18", 720, 1440),
]
ALL_ASPECTS = "|".join(a[1] for a in ASPECTS)

_NAMESPACE = uuid.UUID("6f1d3c2a-5b7e-4e0f-9a41-2c8d7e5b9a10")


def package_id(material_id):
    """The fixed package id of a material: an upper-case UUID made from its readable id."""
    return str(uuid.uuid5(_NAMESPACE, material_id)).upper()


# --- pictures -------------------------------------------------------------------------------------


def png(width, height, pixel):
    """PNG bytes of an RGBA picture; pixel(x, y) gives (r, g, b, a) in 0..255."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(bytes(pixel(x, y)))
    return png_rows(width, height, bytes(rows))


def png_rows(width, height, rows):
    """PNG bytes of RGBA rows, each led by its filter byte (0)."""
    def chunk(kind, body):
        c = struct.pack(">I", len(body)) + kind + body
        return c + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) +
            chunk(b"IEND", b""))


def solid(rgba, size=8):
    return png(size, size, lambda x, y: rgba)


def coverage(size, inside, samples=3):
    """A white picture whose alpha is the share of each pixel inside the shape; inside(px, py)
    takes coordinates in -1..1 with y up."""
    def pixel(x, y):
        hits = 0
        for j in range(samples):
            for i in range(samples):
                px = ((x + (i + 0.5) / samples) / size) * 2 - 1
                py = 1 - ((y + (j + 0.5) / samples) / size) * 2
                hits += 1 if inside(px, py) else 0
        return (255, 255, 255, round(255 * hits / (samples * samples)))
    return png(size, size, pixel)


def tinted(size, inside, colour, samples=3):
    """Like coverage, in a colour (premultiplied-free RGBA, alpha from the coverage)."""
    def pixel(x, y):
        hits = 0
        for j in range(samples):
            for i in range(samples):
                px = ((x + (i + 0.5) / samples) / size) * 2 - 1
                py = 1 - ((y + (j + 0.5) / samples) / size) * 2
                hits += 1 if inside(px, py) else 0
        a = hits / (samples * samples)
        return (colour[0], colour[1], colour[2], round(255 * a * (colour[3] / 255 if len(colour) > 3 else 1)))
    return png(size, size, pixel)


# The material scenes are 1280 x 720 units and a 1080p frame shows one at 1.5 pixels a unit (1080 / 720):
# art drawn that large (times the largest scale it is shown at) is not magnified there.
SHOWN = 1080 / 720


def shown(size, grow=1.0, per_unit=SHOWN):
    """Pixels (a multiple of 8) of a picture shown `size` scene units wide at up to `grow` times, at
    `per_unit` pixels a scene unit."""
    return int(math.ceil(size * per_unit * grow / 8) * 8)


def sharp(width, height, inside, colour, samples=4):
    """A width x height picture of the shape in a colour (alpha from the coverage), for art drawn at
    the size it is shown at: inside(px, py) takes -1..1 across each side, y up. Only the pixels along
    the outline (where a pixel's centre differs from a neighbour's) are supersampled; the others are
    wholly in or out, which keeps pictures of a few hundred to a few thousand pixels quick to draw."""
    strength = colour[3] / 255 if len(colour) > 3 else 1
    rgb = bytes(colour[:3])
    shade = [rgb + bytes((round(255 * strength * k / (samples * samples)),)) for k in range(samples * samples + 1)]
    xs = [((x + 0.5) / width) * 2 - 1 for x in range(width)]
    grid = [[inside(px, 1 - ((y + 0.5) / height) * 2) for px in xs] for y in range(height)]
    rows = bytearray()
    for y in range(height):
        row = grid[y]
        up = grid[y - 1] if y > 0 else row
        down = grid[y + 1] if y + 1 < height else row
        left = row[:1] + row[:-1]
        right = row[1:] + row[-1:]
        rows.append(0)
        x = 0
        while x < width:
            v = row[x]
            if v == up[x] == down[x] == left[x] == right[x]:
                # A run of whole pixels up to the next one on the outline.
                end = x + 1
                while end < width and row[end] == v == up[end] == down[end] == left[end] == right[end]:
                    end += 1
                rows.extend(shade[samples * samples if v else 0] * (end - x))
                x = end
                continue
            hits = 0
            for j in range(samples):
                py = 1 - ((y + (j + 0.5) / samples) / height) * 2
                for i in range(samples):
                    hits += 1 if inside(((x + (i + 0.5) / samples) / width) * 2 - 1, py) else 0
            rows.extend(shade[hits])
            x += 1
    return png_rows(width, height, bytes(rows))


def star_inside(points=5, inner=0.45):
    def inside(px, py):
        r = math.hypot(px, py)
        if r > 1:
            return False
        sector = 2 * math.pi / points
        a = math.atan2(px, py) % sector
        a = abs(a - sector / 2)
        tip = (0.0, 1.0)
        notch = (math.sin(sector / 2) * inner, math.cos(sector / 2) * inner)
        sx, sy = r * math.sin(sector / 2 - a), r * math.cos(sector / 2 - a)
        ex, ey = notch[0] - tip[0], notch[1] - tip[1]
        side = lambda qx, qy: ex * (qy - tip[1]) - ey * (qx - tip[0])
        return side(sx, sy) * side(0, 0) >= 0
    return inside


def disc_inside(px, py):
    return px * px + py * py <= 1


def ring_inside(inner):
    return lambda px, py: inner * inner <= px * px + py * py <= 1


def heart_inside(px, py):
    # The classic implicit heart curve, scaled to fill the square.
    x, y = px * 1.25, py * 1.25 + 0.15
    return (x * x + y * y - 1) ** 3 - x * x * y ** 3 <= 0


# --- storyboard text ------------------------------------------------------------------------------


def num(v):
    text = ("%.4f" % v).rstrip("0").rstrip(".")
    return "0" if text in ("-0", "") else text


def keys(pairs, curve=None):
    out = []
    for k, (t, v) in enumerate(pairs):
        mode = ' curveMode="%s"' % curve if curve and k + 1 < len(pairs) else ""
        out.append('<key time="%d" value="%s"%s/>' % (t, num(v), mode))
    return "".join(out)


def animation(param, pairs, curve=None, wrap=None):
    """An animation of one parameter through its keys; `wrap` "repeat" plays the keys over and over
    (from the first key's time, one run every last key time - first key time)."""
    mode = ' wrapMode="%s"' % wrap if wrap else ""
    return '<animation paramName="%s"%s>%s</animation>' % (param, mode, keys(pairs, curve))


def params(pairs):
    return "".join('<param name="%s" value="%s"/>' % (n, v if isinstance(v, str) else num(v)) for n, v in pairs)


def transform(*parts, fixed=()):
    return '<effect name="transform">%s%s</effect>' % (params(fixed), "".join(parts))


def effect(name, *parts, fixed=()):
    return '<effect name="%s">%s%s</effect>' % (name, params(fixed), "".join(parts))


def storyboard(w, h, body, extra=""):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<storyboard sceneWidth="%d" sceneHeight="%d"%s>\n%s</storyboard>\n'
            % (w, h, extra, body))


def track(source, w, h, start, duration, effects="", cx=0, cy=0, extra=""):
    centre = ""
    if cx:
        centre += ' centerX="%s"' % num(cx)
    if cy:
        centre += ' centerY="%s"' % num(cy)
    return ('  <track source="%s" width="%s" height="%s"%s clipStart="%d" clipDuration="%d"%s>%s</track>\n'
            % (source, num(w), num(h), centre, start, duration, extra, effects))


# --- packages -------------------------------------------------------------------------------------


def info_json(pid, extra=None, aspects=None):
    body = {"uuid": pid, "version": 1, "minSdkVersion": "1.0.0"}
    if aspects:
        body["supportedAspectRatio"] = aspects
    if extra:
        body.update(extra)
    return (json.dumps(body, indent=2, sort_keys=True) + "\n").encode()


def zip_bytes(pid, files):
    """A zip archive of the package folder: "<id>/" then its files in name order, fixed times."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        folder = zipfile.ZipInfo(pid + "/", date_time=(1980, 1, 1, 0, 0, 0))
        folder.external_attr = (0o40755 << 16) | 0x10
        z.writestr(folder, b"")
        for name in sorted(files):
            data = files[name]
            info = zipfile.ZipInfo("%s/%s" % (pid, name), date_time=(1980, 1, 1, 0, 0, 0))
            info.external_attr = 0o644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(info, data if isinstance(data, bytes) else data.encode())
    return out.getvalue()


def package_bytes(asset_type, archive):
    """A package file of format version 1: the 16-byte header, then the archive unchanged."""
    return b"NVAP" + struct.pack("<III", 1, 16, asset_type) + archive


VERSIONS = "versions.json"


class Writer:
    """Writes the packages of one kind under <kind folder>/packages and keeps their manifest rows."""

    def __init__(self, kind_folder):
        # VANTREL_MATERIALS_OUT writes elsewhere (the check that the committed files are what the
        # scripts make); the manifest's paths stay those of the committed files.
        out_root = os.environ.get("VANTREL_MATERIALS_OUT") or ROOT
        self.folder = os.path.join(out_root, kind_folder, "packages")
        self.committed = os.path.join(ROOT, kind_folder, "packages")
        self.rows = []
        self.written = set()
        # The version each material's package carries, with a digest of the content it had then:
        # the package manager replaces an installed package only by a newer version, so a material
        # whose content changes gets the next version here by itself.
        try:
            with open(os.path.join(self.committed, VERSIONS)) as f:
                self.known_versions = json.load(f)
        except FileNotFoundError:
            self.known_versions = {}
        self.versions = {}

    def version_of(self, material_id, files, least=1):
        """The version of the material whose package holds `files` (its info file left out): the one
        known for that content, the next one for new content, never below `least`."""
        digest = hashlib.sha256()
        for name in sorted(files):
            data = files[name]
            digest.update(name.encode() + b"\0")
            digest.update(data if isinstance(data, bytes) else data.encode())
            digest.update(b"\0")
        content = digest.hexdigest()
        known = self.known_versions.get(material_id)
        if known is None:
            version = least
        else:
            version = max(least, known["version"] + (0 if known["content"] == content else 1))
        self.versions[material_id] = {"version": version, "content": content}
        return version

    def add(self, kind, material_id, name, category, package_type, files, aspects=None, extra=None, json_info=True):
        pid = package_id(material_id)
        code, suffix = TYPES[package_type]
        files = dict(files)
        if json_info:
            extra = dict(extra or {})
            extra["version"] = self.version_of(material_id, files, extra.get("version", 1))
            files["info.json"] = info_json(pid, extra, aspects)
        data = package_bytes(code, zip_bytes(pid, files))
        os.makedirs(self.folder, exist_ok=True)
        file_name = pid + suffix
        with open(os.path.join(self.folder, file_name), "wb") as f:
            f.write(data)
        self.written.add(file_name)
        rel = os.path.relpath(os.path.join(self.committed, file_name), REPO)
        self.rows.append({"kind": kind, "id": material_id, "name": name, "category": category,
                          "source": "package:" + rel, "packageId": pid, "assetType": code})
        return pid

    def add_file(self, kind, material_id, name, category, suffix, data, beside=None, extra=None):
        """A material that is a plain file (a sound), written as <package id><suffix>; `beside` maps
        further endings to the bytes of files that go with it (its cover). Its manifest row has no
        asset type: nothing installs it, it is read as it is."""
        pid = package_id(material_id)
        os.makedirs(self.folder, exist_ok=True)
        files = {suffix: data}
        files.update(beside or {})
        for ending, body in files.items():
            with open(os.path.join(self.folder, pid + ending), "wb") as f:
                f.write(body)
            self.written.add(pid + ending)
        rel = os.path.relpath(os.path.join(self.committed, pid + suffix), REPO)
        row = {"kind": kind, "id": material_id, "name": name, "category": category, "source": "package:" + rel,
               "packageId": pid}
        row.update(extra or {})
        self.rows.append(row)
        return pid

    def finish(self):
        """Removes package files of materials no longer made, and writes the kind's manifest part."""
        for name in os.listdir(self.folder):
            if name not in self.written and name not in ("manifest.json", VERSIONS):
                os.remove(os.path.join(self.folder, name))
        if self.versions:
            with open(os.path.join(self.folder, VERSIONS), "w") as f:
                json.dump(self.versions, f, indent=1, sort_keys=True)
                f.write("\n")
        with open(os.path.join(self.folder, "manifest.json"), "w") as f:
            json.dump({"materials": self.rows}, f, indent=1)
            f.write("\n")
        return self.rows
