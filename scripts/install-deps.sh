#!/usr/bin/env bash
# Installs every Debian package the project needs to build, run and test.
# Idempotent: quiet when everything is present; runs apt-get update only when something is missing.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ clang pkg-config ccache
  # a faster linker (the build falls back to the default one without it)
  mold
  # libraries
  qtbase5-dev libqt5opengl5-dev
  # WebP, TIFF and TGA images are read through Qt's image-format plug-ins
  qt5-image-formats-plugins
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev libswscale-dev
  zlib1g-dev libquazip5-dev libsoundtouch-dev nlohmann-json3-dev libasound2-dev
  # the caption pages list the installed fonts
  libfontconfig-dev
  # tests and tools
  ffmpeg xvfb xauth libgl1-mesa-dri libgtest-dev libgmock-dev libbenchmark-dev
  fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core python3 zip unzip
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
