#!/usr/bin/env bash
# Installs every package that building, running and testing need (Debian 12), and makes 32-bit
# Windows programs runnable for the x86 tests. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686 nsis wixl msitools
  libboost1.81-dev libgtest-dev libbenchmark-dev libssl-dev zlib1g-dev libz-mingw-w64-dev
  g++-i686-linux-gnu libgtest-dev:i386 libssl-dev:i386 zlib1g:i386
  wine64 wine wine32:i386 xvfb xdotool imagemagick x11-utils
  python3 python3-pytest python3-yaml openssl
  chromium python3-websocket
  curl python3-requests nodejs openjdk-17-jdk-headless mono-mcs mono-runtime libmono-system-net-http4.0-cil
  wrk
  prometheus prometheus-node-exporter
  clang libclang-rt-14-dev
)

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# Debian's nodejs comes without npm, which is a package of its own there; other builds of node bring it.
command -v npm >/dev/null || packages+=(npm)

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

# Debian's bookworm-backports suite has what bookworm's own versions lack (below); nothing else
# comes from there.
backports_listed() {
  grep -rqsE '^[^#]*bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/
}
# The archive address of the bookworm entry already in the machine's apt sources (either format).
bookworm_archive() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -e "$file" ] || continue
    awk '/^[[:space:]]*$/ { if (suite && uri) exit; suite = 0; uri = "" }
         /^URIs:/ { uri = $2 }
         /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
         END { if (suite && uri) print uri }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -e "$file" ] || continue
    awk '$1 == "deb" { for (i = 2; i < NF; i++) if ($i !~ /^\[/) { if ($(i + 1) == "bookworm") print $i; break } }' "$file"
  done
}
backports_updated=
# Installs a package from bookworm-backports unless the version wanted or a later one is installed.
install_from_backports() {
  local package=$1 wanted=$2 installed archive
  installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
  if [ -z "$installed" ] || dpkg --compare-versions "$installed" lt "$wanted"; then
    if ! backports_listed; then
      archive=$(bookworm_archive | head -n 1) || true
      [ -n "$archive" ] || fail "no bookworm entry in /etc/apt/sources.list or /etc/apt/sources.list.d/ to take the archive address from; add a bookworm-backports entry by hand"
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$archive" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.sources >/dev/null \
        || fail "cannot write /etc/apt/sources.list.d/bookworm-backports.sources"
    fi
    if [ -z "$backports_updated" ]; then
      $SUDO apt-get update -qq || fail "apt-get update failed after adding bookworm-backports"
      backports_updated=1
    fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq -o DPkg::Lock::Timeout=600 --no-install-recommends \
      "$package/bookworm-backports" || fail "cannot install $package from bookworm-backports"
  fi
  installed=$(dpkg-query -W -f='${Version}' "$package")
  dpkg --compare-versions "$installed" ge "$wanted" || fail "$package $installed is installed; $wanted or later is needed"
}

# Wine32 needs qemu-user 10 or later: under bookworm's 7.2 a 32-bit process dies when its threads
# meet in a system call.
install_from_backports qemu-user 1:10
# Signing the release files and verifying them in the tests: bookworm has osslsigncode 2.5, and the
# signing is written and tested with 2.9 from backports.
install_from_backports osslsigncode 2.9

# The kernel refuses i386 programs here, Wine's own 32-bit loader included: binfmt_misc hands them
# to qemu-i386. The F flag opens the interpreter at registration, so it outlives this mount namespace,
# and keeps that very binary: after an upgrade the registration is made again, which a stamp of the
# registered binary's checksum tells.
binfmt=/proc/sys/fs/binfmt_misc
stamp=/var/lib/proxyzelka/qemu-i386.sha256
if [ ! -e "$binfmt/register" ]; then
  $SUDO mount -t binfmt_misc binfmt_misc "$binfmt" || fail "cannot mount binfmt_misc at $binfmt (root needed)"
fi
qemu_sum=$(sha256sum /usr/bin/qemu-i386 | cut -d' ' -f1)
if [ -e "$binfmt/qemu-i386" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$qemu_sum" ]; then
  echo -1 | $SUDO tee "$binfmt/qemu-i386" >/dev/null || fail "cannot remove the old qemu-i386 registration"
fi
if [ ! -e "$binfmt/qemu-i386" ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386:POCF' \
    | $SUDO tee "$binfmt/register" >/dev/null || fail "cannot register qemu-i386 with binfmt_misc"
  $SUDO mkdir -p "$(dirname "$stamp")"
  echo "$qemu_sum" | $SUDO tee "$stamp" >/dev/null
fi
grep -qx enabled "$binfmt/qemu-i386" || fail "the qemu-i386 registration in binfmt_misc is not enabled"

# The API description's tools (lint, validating proxy, reference), as pinned in tools/api's lock file.
# A stamp of the lock file's checksum keeps a second run from installing them again. Install scripts
# are not run: none of the tools needs one (one would only report the install over the network).
api_tools=$(cd "$(dirname "$0")/../tools/api" && pwd)
api_stamp=$api_tools/node_modules/.installed-lock.sha256
api_sum=$(sha256sum "$api_tools/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$api_stamp" 2>/dev/null)" != "$api_sum" ]; then
  (cd "$api_tools" && npm ci --ignore-scripts --no-audit --no-fund) || fail "npm ci in $api_tools failed"
  echo "$api_sum" > "$api_stamp"
fi
