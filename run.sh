#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

echo "run.sh: checking Debian packages"
bash scripts/install-deps.sh
echo "run.sh: building the editor"
# The editor alone: the tests, benchmarks and fuzz targets are ./test.sh's to build.
VANTREL_BUILD_TARGETS=vantrel bash scripts/build.sh
app="${VANTREL_BUILD_DIR:-$root/build}/app/vantrel"
if [ ! -x "$app" ]; then
  echo "run.sh: the build made no editor at $app" >&2
  exit 1
fi
echo "run.sh: starting $app"
exec "$app" "$@"
