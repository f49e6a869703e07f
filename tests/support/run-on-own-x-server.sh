#!/usr/bin/env bash
# Runs a test program on a virtual X server of its own: programs that move the pointer, grab the
# screen or open windows each get a private display, so they run side by side instead of taking
# turns on one shared server. The server picks a free display number itself (-displayfd), so
# several of these start at once without racing for a number.
# run-on-own-x-server.sh PROGRAM [ARGS...]
set -uo pipefail
work="$(mktemp -d)"
server=""
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${VANTREL_TEST_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
  3>"$work/display" 2>"$work/server.log" &
server=$!
display=""
read -r -t 60 display <"$work/display" || true
if [ -z "$display" ]; then
  echo "run-on-own-x-server: the X server did not start:" >&2
  cat "$work/server.log" >&2
  exit 1
fi
export DISPLAY=":$display"
"$@"
