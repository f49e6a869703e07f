#!/usr/bin/env bash
# What the last build cost: its slowest units (compiles and links) and the total compile time, read
# from Ninja's log in the build folder. scripts/build-times.sh [count] (default 15).
# A unit served by ccache shows as a few milliseconds: build with CCACHE_DISABLE=1 to see real costs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${VANTREL_BUILD_DIR:-$root/build}"
log="$build/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-times: no $log (build first)" >&2
  exit 1
fi
python3 - "$log" "${1:-15}" <<'PY'
import sys

log, count = sys.argv[1], int(sys.argv[2])
entries = []
with open(log) as f:
    for line in f:
        if line.startswith("#"):
            continue
        parts = line.rstrip("\n").split("\t")
        if len(parts) >= 4 and parts[0].isdigit() and parts[1].isdigit():
            entries.append((int(parts[0]), int(parts[1]), parts[3], parts[4] if len(parts) > 4 else parts[3]))
if not entries:
    print("build-times: the log holds no build")
    sys.exit(0)
# Ninja appends a step when it ends, so end times rise through one invocation; a new invocation
# restarts its clock at 0. The last build is what follows the last fall of the end time.
start = 0
for i in range(1, len(entries)):
    if entries[i][1] < entries[i - 1][1]:
        start = i
# A step with several outputs is logged once per output, with the same times and command hash:
# it counts once, under its first output.
last = {}
seen = set()
for begin, end, output, command in entries[start:]:
    if (begin, end, command) in seen:
        continue
    seen.add((begin, end, command))
    last[output] = (end - begin, begin, end)
def kind(output):
    if output.endswith(".o"):
        return "compile"
    return "link/other"
totals = {}
for output, (ms, _, _) in last.items():
    totals[kind(output)] = totals.get(kind(output), 0) + ms
wall = max(e for _, _, e in last.values()) - min(b for _, b, _ in last.values())
print(f"last build: {len(last)} steps over {wall / 1000:.0f} s of wall time")
for name in ("compile", "link/other"):
    if name in totals:
        units = sum(1 for o in last if kind(o) == name)
        print(f"  {name:10s} {units:5d} steps, {totals[name] / 1000:8.0f} s summed")
tests = sum(ms for o, (ms, _, _) in last.items() if kind(o) == "compile" and o.startswith(("tests/", "bench/", "fuzz/")))
print(f"  of the compile time, tests, benchmarks and fuzz targets: {tests / 1000:.0f} s")
print(f"slowest {count}:")
for output, (ms, _, _) in sorted(last.items(), key=lambda kv: -kv[1][0])[:count]:
    print(f"  {ms / 1000:7.1f} s  {output}")
PY
