#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a virtual X server.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

echo "test.sh: checking Debian packages"
bash scripts/install-deps.sh
echo "test.sh: building"
bash scripts/build.sh
echo "test.sh: running tests"
runtime="$(mktemp -d)"
chmod 700 "$runtime"
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
cd "${VANTREL_BUILD_DIR:-$root/build}"
xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --output-on-failure --timeout 1200 -j "${VANTREL_TEST_JOBS:-$(nproc)}" "$@"
