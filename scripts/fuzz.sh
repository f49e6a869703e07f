#!/usr/bin/env bash
# Runs one libFuzzer target of a fuzz build (-DVANTREL_FUZZ=ON) with its seeds and dictionary from
# fuzz/, the project's leak suppressions and the limits every run uses. The corpus it grows and any
# crash, hang or out-of-memory input it finds stay in the build folder, never in the repository.
#   scripts/fuzz.sh <fuzz build folder> fuzz_<area>_<name> [seconds, 180 by default] [libFuzzer flags...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "$1" && pwd)"
target="$2"
seconds="${3:-180}"
shift $(($# < 3 ? $# : 3))
rest="${target#fuzz_}"
area="${rest%%_*}"
name="${rest#*_}"
program="$build/fuzz/$target"
[ -x "$program" ] || { echo "fuzz: $program is not built" >&2; exit 2; }

corpus="$build/corpus/$target"
mkdir -p "$corpus" "$build/artifacts"
args=("$corpus")
[ -d "$root/fuzz/$area/$name.seeds" ] && args+=("$root/fuzz/$area/$name.seeds")
[ -f "$root/fuzz/$area/$name.dict" ] && args+=("-dict=$root/fuzz/$area/$name.dict")
# Targets that make a GUI application object draw offscreen; the runtime folder is the run's own.
# The unit timeout leaves room for a loaded machine: a unit of half a second of processor time was
# seen to take nine seconds of wall-clock time while many builds ran.
runtime="$(mktemp -d)"
trap 'rm -rf "$runtime"' EXIT
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
LSAN_OPTIONS="suppressions=$root/cmake/sanitizers/lsan.supp" \
  "$program" "${args[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "$@"
