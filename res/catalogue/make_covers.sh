#!/usr/bin/env bash
# Draws the built-in catalogue's covers: every material of catalogue.json rendered by the engine on
# the catalogue's sample scenes, written to covers/<id>.jpg (160x90, a few KB each). Run it after
# adding a material to the manifest, then commit the new cover with the manifest line.
#
#   res/catalogue/make_covers.sh            # builds the tool into build/ when needed
#   VANTREL_BUILD_DIR=other res/catalogue/make_covers.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
VANTREL_BUILD_TARGETS=vantrel_catalogue_covers bash "$root/scripts/build.sh" >/dev/null
tool="$build/app/web/vantrel_catalogue_covers"
run=("$tool" "$here/catalogue.json" "$here/covers")
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
# The engine draws with OpenGL: under an X server of its own when there is no display.
if [ -z "${DISPLAY:-}" ]; then
    xvfb-run -a -s "-screen 0 1280x720x24" "${run[@]}"
else
    "${run[@]}"
fi
du -ch "$here"/covers/*.jpg | tail -1
