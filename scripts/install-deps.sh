#!/usr/bin/env bash
# Installs every package that building, running and testing need (Debian 12). Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix nsis
  libboost1.81-dev libgtest-dev libbenchmark-dev
  g++-i686-linux-gnu qemu-user
  wine64 xvfb xdotool imagemagick x11-utils
  python3 python3-pytest
  chromium python3-websocket
  wrk
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Waits for another apt run on the same machine instead of failing at once.
  $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi
