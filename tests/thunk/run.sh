#!/usr/bin/env bash
# Builds the x86 call thunk into a 32-bit Linux test program and runs it under qemu-i386 against
# stdcall and cdecl callees. Exits non-zero when any check fails.
#   tests/thunk/run.sh [OUTPUT_FOLDER]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ $# -ge 1 ]; then
  out="$1"
  mkdir -p "$out"
else
  out="$(mktemp -d)"
  trap 'rm -rf "$out"' EXIT
fi
for optimisation in -O0 -O2; do
  i686-linux-gnu-g++ -std=c++20 "$optimisation" -Wall -Wextra -Werror -static -fno-pie -no-pie -I "$root/src" \
    "$root/tests/thunk/thunk_test.cpp" "$root/src/terminal/export_call_x86.cpp" -o "$out/thunk_test$optimisation"
  echo "thunk test built with $optimisation:"
  qemu-i386 "$out/thunk_test$optimisation"
done
