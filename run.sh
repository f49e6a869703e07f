#!/usr/bin/env bash
# Installs what is missing, builds, and starts the editor.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

echo "run.sh: checking Debian packages"
bash scripts/install-deps.sh
echo "run.sh: building"
bash scripts/build.sh
app="${VANTREL_BUILD_DIR:-$root/build}/app/vantrel"
if [ ! -x "$app" ]; then
  echo "run.sh: the editor application is not built yet: only the engine libraries and their tests exist so far." >&2
  exit 1
fi
echo "run.sh: starting $app"
exec "$app" "$@"
