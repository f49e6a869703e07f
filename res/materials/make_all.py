#!/usr/bin/env python3
"""Writes every material package of the editor and the combined manifest (manifest.json).

Run from anywhere: `python3 res/materials/make_all.py`. `--check` writes everything into a temporary
folder instead and fails when it differs from the committed files, so that a script changed
without rerunning it (or a package edited by hand) is caught.

The manifest lists each material once: kind, id, English name, category, source
("package:<path from the repository root>"), the package id (the UUID the engine knows it by) and
the asset type the package manager installs it as.
"""

import filecmp
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
KINDS = [("transitions", "make_transitions.py"), ("stickers", "make_stickers.py"),
         ("animations", "make_animations.py"), ("captions", "make_captions.py"), ("looks", "make_looks.py"),
         ("effects", "make_effects.py"), ("sounds", "make_sounds.py")]


def run_all(out_root=None):
    env = dict(os.environ)
    if out_root:
        env["VANTREL_MATERIALS_OUT"] = out_root
    rows = []
    for kind, script in KINDS:
        subprocess.run([sys.executable, os.path.join(HERE, kind, script)], check=True, env=env,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(out_root or HERE, kind, "packages", "manifest.json")) as f:
            rows += json.load(f)["materials"]
    return rows


def write_manifest(path, rows):
    with open(path, "w") as f:
        json.dump({"materials": rows}, f, indent=1)
        f.write("\n")


def check():
    with tempfile.TemporaryDirectory() as out:
        rows = run_all(out)
        write_manifest(os.path.join(out, "manifest.json"), rows)
        different = []
        for kind, _ in KINDS:
            made = os.path.join(out, kind, "packages")
            committed = os.path.join(HERE, kind, "packages")
            names = set(os.listdir(made)) | set(os.listdir(committed) if os.path.isdir(committed) else [])
            for name in sorted(names):
                a, b = os.path.join(made, name), os.path.join(committed, name)
                if not (os.path.exists(a) and os.path.exists(b) and filecmp.cmp(a, b, shallow=False)):
                    different.append(os.path.join(kind, "packages", name))
        if not filecmp.cmp(os.path.join(out, "manifest.json"), os.path.join(HERE, "manifest.json"), shallow=False):
            different.append("manifest.json")
        # The catalogue finds a material by its id and the package manager by its package id.
        for key in ("id", "packageId"):
            seen = set()
            for row in rows:
                if row[key] in seen:
                    print("two materials share the %s %s" % (key, row[key]))
                    different.append(row[key])
                seen.add(row[key])
        for name in different:
            print("differs from what the scripts make: res/materials/" + name)
        return 1 if different else 0


def main():
    if "--check" in sys.argv[1:]:
        return check()
    rows = run_all()
    write_manifest(os.path.join(HERE, "manifest.json"), rows)
    print("%d materials" % len(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
