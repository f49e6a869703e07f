#!/usr/bin/env bash
# Renders every built-in material of the catalogue through the engine on the catalogue's sample
# scenes at three frame shapes (16:9, 9:16 and 1:1), five frames across what each lasts, and tiles
# them into one PNG per kind and shape: scripts/contact_sheets.sh [folder] (default: ./contact-sheets).
# Builds the test program that makes them first when it is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$(realpath -m "${1:-contact-sheets}")"
build="${VANTREL_BUILD_DIR:-$root/build}"
program="$build/tests/app/web/test_app_web"
if [ ! -x "$program" ]; then
  ninja -C "$build" -j"${VANTREL_JOBS:-3}" test_app_web
fi
mkdir -p "$folder"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" VANTREL_CONTACT_SHEETS="$folder" QT_QPA_PLATFORM=offscreen \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$program" --gtest_filter='CatalogueContactSheets.*'
echo "contact_sheets.sh: sheets in $folder"
ls "$folder"
