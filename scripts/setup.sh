#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: packages already present are skipped by apt-get.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev qt6-image-formats-plugins
  libgl-dev libxkbcommon-dev
  libpixman-1-dev libzip-dev zlib1g-dev
  libgtest-dev libgmock-dev libbenchmark-dev pngcheck
  fonts-inter
  # The text tests draw in DejaVu Sans (bold and oblique faces), Liberation Sans (what
  # "Arial" resolves to) and Noto Mono (a family with a regular face only).
  fonts-dejavu-core fonts-liberation fonts-noto-mono
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
