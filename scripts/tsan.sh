#!/usr/bin/env bash
# Builds the test programs whose code runs threads of its own with ThreadSanitizer, in a build folder
# of their own, and runs every CTest test of those programs under a virtual X server (as test.sh runs
# the suite) with the project's suppressions, which name only frames inside uninstrumented system
# libraries. Too slow for every landing: run it when threads, locks or hand-offs change.
#
# scripts/tsan.sh [PROGRAM...]     the programs listed below unless named
#   VANTREL_TSAN_BUILD_DIR   build folder (default: tsanbuild beside the repository; never its build/)
#   VANTREL_JOBS             compile jobs, and tests run side by side (default: nproc)
#   VANTREL_TSAN_RUNS        runs of every test (default 1): a report can depend on timing
#   VANTREL_TSAN_TIMEOUT     seconds one test may take under the sanitizer (default 1800)
#   VANTREL_TSAN_NO_BUILD=1  run what is built without building
# Prints for each test and run whether it ran clean, then a line per program; the logs stay in
# <build folder>/tsan-logs. Exits 0 only when every run of every test passed without a report.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# run_test NAME ENV COMMAND RUN [WORKDIR]: one run of one test; writes NAME.RUN.log and NAME.RUN.status
# (exit status and the number of reports).
run_test() {
  local name="$1" run="$4"
  local -a environment command
  IFS=$'\037' read -r -a environment <<<"$2"
  IFS=$'\037' read -r -a command <<<"$3"
  local workdir="${5:-$build}"
  local log="$logs/$name.$run.log" status=0
  local home
  home="$(mktemp -d -p "$runtime")"
  (
    cd "$workdir"
    env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$home" "${environment[@]}" \
      TSAN_OPTIONS="$tsan_options" timeout -k 60 "$limit" "${command[@]}"
  ) >"$log" 2>&1 || status=$?
  local reports
  reports="$(grep -c '^WARNING: ThreadSanitizer' "$log" || true)"
  echo "$status $reports" >"$logs/$name.$run.status"
  if [ "$status" = 0 ] && [ "$reports" = 0 ]; then
    echo "tsan: $name run $run: clean"
  elif [ "$status" = 124 ] || [ "$status" = 137 ]; then
    echo "tsan: $name run $run: timed out after ${limit}s, $reports reports ($log)"
  else
    echo "tsan: $name run $run: exit $status, $reports reports ($log)"
  fi
}

run_all() {
  local name environment workdir command run
  for ((run = 1; run <= runs; ++run)); do
    while IFS=$'\036' read -r name environment workdir command; do
      while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
        wait -n || true
      done
      run_test "$name" "$environment" "$command" "$run" "$workdir" &
    done <"$logs/tests.list"
  done
  wait
}

# The runs themselves, started again under xvfb-run below.
if [ "${VANTREL_TSAN_INNER:-0}" = 1 ]; then
  run_all
  exit 0
fi

build="$(realpath -m "${VANTREL_TSAN_BUILD_DIR:-$root/../tsanbuild}")"
jobs="${VANTREL_JOBS:-$(nproc)}"
runs="${VANTREL_TSAN_RUNS:-1}"
limit="${VANTREL_TSAN_TIMEOUT:-1800}"

# The programs whose code under test starts threads (engine workers, decoders, encoders, the HTTP
# workers, audio devices, text layout and thumbnail pools) and hands data between them.
programs=(
  test_app_web
  test_engine_audio
  test_engine_foundation
  test_engine_generators
  test_engine_media
  test_engine_output
  test_engine_output_convert
  test_engine_pipeline
  test_engine_pipeline_capture
  test_engine_storyboard
  test_engine_streaming
  test_engine_streaming_live_window
  test_engine_text
)
if [ $# -gt 0 ]; then
  programs=("$@")
fi

case "$build/" in
  "$root/build/"*)
    echo "tsan: $build is inside the repository's build folder; choose another VANTREL_TSAN_BUILD_DIR" >&2
    exit 2
    ;;
esac

if [ "${VANTREL_TSAN_NO_BUILD:-0}" != 1 ]; then
  # build.sh picks clang when it is installed; its runtime is linked into each executable.
  VANTREL_BUILD_DIR="$build" VANTREL_JOBS="$jobs" VANTREL_BUILD_TARGETS="${programs[*]}" \
    bash "$root/scripts/build.sh" -DVANTREL_SANITIZE=thread
fi

logs="$build/tsan-logs"
rm -rf "$logs"
mkdir -p "$logs"
runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT

# Every CTest test of the chosen programs, one a line: name, environment, working folder and command
# separated by \x1e (a tab would fold an empty environment away), the parts of the environment and
# of the command by \x1f. Shards, the runs on the xcb platform and the
# programs on X servers of their own come with the environment CTest would give them.
wanted="$(printf '%s\n' "${programs[@]}" | jq -R . | jq -s .)"
ctest --test-dir "$build" --show-only=json-v1 |
  jq -r --argjson wanted "$wanted" '
    .tests[]
    | select(.command != null)
    | select(any(.command[]; (split("/") | last) as $base | $wanted | index($base)))
    | [.name,
       ([.properties[]? | select(.name == "ENVIRONMENT") | .value[]] | join("\u001f")),
       ([.properties[]? | select(.name == "WORKING_DIRECTORY") | .value] | first // ""),
       (.command | join("\u001f"))]
    | join("\u001e")' >"$logs/tests.list"
for program in "${programs[@]}"; do
  if ! cut -d $'\036' -f4 "$logs/tests.list" | tr '\037' '\n' | grep -q "/$program\$"; then
    echo "tsan: no test runs $program (not a test program, or not built)" >&2
    exit 2
  fi
done

# The lock-order (deadlock) detector stays off: Mesa's software renderer locks its own mutexes on
# uninstrumented worker threads in ways that trip the detector's internal check, after which the
# runtime hangs inside its own stack printing (seen under a looks grab: a whole test program stuck
# for an hour with no report). Data races are still reported everywhere.
tsan_options="suppressions=$root/cmake/sanitizers/tsan.supp halt_on_error=0 exitcode=66"
tsan_options+=" detect_deadlocks=0 history_size=4"

export XDG_RUNTIME_DIR="$runtime"
echo "tsan: running $(wc -l <"$logs/tests.list") tests of ${#programs[@]} programs, $runs run(s) each, $jobs at a time"
if [ -n "${DISPLAY:-}" ] && [ "${VANTREL_TSAN_OWN_SERVER:-1}" = 0 ]; then
  run_all
else
  # One virtual X server for the tests on the xcb platform (as test.sh has); the rest are offscreen.
  export build logs runtime runs jobs limit tsan_options
  VANTREL_TSAN_INNER=1 xvfb-run -a -s "-screen 0 1920x1080x24" bash "$root/scripts/tsan.sh"
fi

failed=0
echo "tsan: summary (runs of every test of the program; exit status and reports of each failed run)"
for program in "${programs[@]}"; do
  total=0
  bad=()
  reports=0
  while IFS=$'\036' read -r name _ _ command; do
    tr '\037' '\n' <<<"$command" | grep -q "/$program\$" || continue
    for status_file in "$logs/$name".*.status; do
      read -r status count <"$status_file"
      total=$((total + 1))
      reports=$((reports + count))
      if [ "$status" != 0 ] || [ "$count" != 0 ]; then
        run="${status_file%.status}"
        bad+=("${name} run ${run##*.}: exit $status, $count reports")
      fi
    done
  done <"$logs/tests.list"
  if [ "${#bad[@]}" = 0 ]; then
    echo "tsan: $program: clean in $total test runs"
  else
    failed=1
    echo "tsan: $program: ${#bad[@]} of $total test runs failed, $reports reports"
    printf 'tsan:     %s\n' "${bad[@]}"
  fi
done
exit "$failed"
