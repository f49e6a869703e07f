#!/usr/bin/env bash
# Tours the editor under a virtual X server and saves a screenshot of each state (a generated draft
# opened, playing, sought, exporting; a first project built by importing and dragging) into a
# folder: scripts/screenshots.sh [folder] (default: ./screenshots). Builds first when needed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
folder="$(realpath -m "${1:-screenshots}")"
build="${VANTREL_BUILD_DIR:-$root/build}"
tour="$build/tests/app/shell/main_window/test_app_shell_main_window_xcb"
first="$build/tests/app/shell/first_project/test_app_shell_first_project"
if [ ! -x "$tour" ] || [ ! -x "$first" ]; then
  bash "$root/scripts/build.sh"
fi
mkdir -p "$folder"
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$tour" --gtest_filter='EditorTour.*'
# A draft built as a new user builds it: media imported, tiles dragged onto the timeline, edited.
XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$first"
echo "screenshots.sh: pictures in $folder"
ls "$folder"
