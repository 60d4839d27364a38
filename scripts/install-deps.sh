#!/usr/bin/env bash
# Installs every package that building, running and testing need (Debian 12), and makes 32-bit
# Windows programs runnable for the x86 tests. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix nsis
  libboost1.81-dev libgtest-dev libbenchmark-dev libssl-dev
  g++-i686-linux-gnu qemu-user
  wine64 wine wine32:i386 xvfb xdotool imagemagick x11-utils
  python3 python3-pytest
  chromium python3-websocket
  curl python3-requests nodejs openjdk-17-jdk-headless mono-mcs mono-runtime libmono-system-net-http4.0-cil
  wrk
  clang libclang-rt-14-dev
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

fail() {
  echo "install-deps: $*" >&2
  exit 1
}

# wine32 is an i386 package: the architecture must be known to dpkg before apt can find it.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386 || fail "cannot add the i386 architecture to dpkg"
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # Waits for another apt run on the same machine instead of failing at once.
  $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
fi

# The kernel refuses i386 programs here, Wine's own 32-bit loader included: binfmt_misc hands them
# to qemu-i386. The F flag opens the interpreter at registration, so it outlives this mount namespace.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" || fail "cannot mount binfmt_misc at $binfmt (root needed)"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:POCF' \
    | $SUDO tee "$binfmt/register" >/dev/null || fail "cannot register qemu-i386 with binfmt_misc"
fi
grep -qx enabled "$binfmt/qemu-i386" || fail "the qemu-i386 registration in binfmt_misc is not enabled"
