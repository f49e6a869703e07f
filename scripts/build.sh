#!/usr/bin/env bash
# Configures (once) and builds the project into build/ (or $VANTREL_BUILD_DIR).
# Extra arguments are passed to the CMake configure step, e.g. -DVANTREL_BENCH=ON.
# VANTREL_BUILD_TARGETS="a b" builds only those targets (run.sh builds the editor alone); by default
# everything is built, tests included.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"

if [ ! -f "$build/build.ninja" ] || [ $# -gt 0 ]; then
  echo "build: configuring $build"
  # clang compiles this code base about twice as fast as GCC, and four times with precompiled
  # headers: a new folder is configured with it when it is installed (VANTREL_CXX=g++ to choose
  # GCC). An existing folder keeps the compiler it was configured with.
  compiler=()
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cxx="${VANTREL_CXX:-}"
    if [ -z "$cxx" ] && command -v clang++ >/dev/null 2>&1 && command -v clang >/dev/null 2>&1; then
      cxx=clang++
    fi
    case "$cxx" in
      clang++*) compiler=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/clang++/clang}") ;;
      g++*) compiler=(-DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/g++/gcc}") ;;
      "") ;;
      *) compiler=(-DCMAKE_CXX_COMPILER="$cxx") ;;
    esac
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${compiler[@]}" "$@" >/dev/null
fi
jobs="${VANTREL_JOBS:-$(nproc)}"
targets=()
if [ -n "${VANTREL_BUILD_TARGETS:-}" ]; then
  read -r -a targets <<<"$VANTREL_BUILD_TARGETS"
  echo "build: building ${targets[*]} with $jobs jobs"
  cmake --build "$build" -j "$jobs" --target "${targets[@]}"
else
  echo "build: building with $jobs jobs"
  cmake --build "$build" -j "$jobs"
fi
if command -v ccache >/dev/null 2>&1; then
  ccache --show-stats 2>/dev/null | grep -E 'Hits|Misses|hit rate' | head -3 | sed 's/^/build: ccache /' || true
fi
