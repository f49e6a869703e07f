#!/usr/bin/env bash
# Tours the editor under a virtual X server and saves a screenshot of each state (a generated draft
# opened, playing, sought, exporting, a clip selected and cropped, a refused freeze, a picture
# selected; at 1920x1080 and at 1280x720, each in a folder of its size; whole widescreen and portrait
# sessions at both sizes; a first project built by importing and dragging; the built-in catalogue's
# pages) into a folder: scripts/screenshots.sh [folder] (default: ./screenshots).
# Builds first when needed.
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
# The tour on a large and on a small screen, each into a folder named after its size.
for size in 1920x1080 1280x720; do
  mkdir -p "$folder/$size"
  XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder/$size" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 ${size}x24" "$tour" --gtest_filter='EditorTour.*'
done
# Whole new-user sessions, widescreen (exported at 1080p) and portrait, on both screens: every step's
# screen and frames decoded from the export, beside the tour's pictures of that size; and the small
# window's session (materials added over several rows, a draft reopened under the pointer).
for size in 1920x1080 1280x720; do
  for session in wide_project portrait_project small_window; do
    program="$build/tests/app/shell/$session/test_app_shell_$session"
    [ -x "$program" ] || continue
    XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder/$size" QT_QPA_PLATFORM=xcb \
      xvfb-run -a -s "-screen 0 ${size}x24" "$program"
  done
done
# A draft built as a new user builds it: media imported, tiles dragged onto the timeline, edited.
XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder" QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1920x1080x24" "$first"
# The built-in catalogue's pages with no material service.
catalogue="$build/tests/app/shell/catalogue_tour/test_app_shell_catalogue_tour"
if [ -x "$catalogue" ]; then
  XDG_RUNTIME_DIR="$runtime" VANTREL_SCREENSHOTS="$folder" QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$catalogue"
fi
echo "screenshots.sh: pictures in $folder"
ls "$folder"
