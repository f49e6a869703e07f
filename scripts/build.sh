#!/usr/bin/env bash
# Configures (once) and builds the project into build/ (or $VANTREL_BUILD_DIR).
# Extra arguments are passed to the CMake configure step, e.g. -DVANTREL_BENCH=ON.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"

if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
  echo "build: configuring $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
fi
jobs="${VANTREL_JOBS:-$(nproc)}"
echo "build: building with $jobs jobs"
cmake --build "$build" -j "$jobs"
if command -v ccache >/dev/null 2>&1; then
  ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses|hit rate' | head -3 | sed 's/^/build: ccache /' || true
fi
