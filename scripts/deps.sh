#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need,
# skipping what is already there.
set -euo pipefail
packages=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev portaudio19-dev libasound2-dev
  googletest libgtest-dev libgmock-dev
  xvfb xauth xdotool x11-utils imagemagick sox python3
  liberfa-dev
)
if [ "${1:-}" = "--bench" ]; then
  packages+=(libbenchmark-dev libfftw3-dev)
fi
# The libFuzzer targets (fuzz/) are built with clang, apart from the tests.
if [ "${1:-}" = "--fuzz" ]; then
  packages+=(clang)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
