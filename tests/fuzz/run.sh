#!/usr/bin/env bash
# Builds the body reader fuzz target with libFuzzer (clang) and runs it for a bounded time.
# Usage: tests/fuzz/run.sh [seconds]   (default 60, or FUZZ_SECONDS)
# The build and the growing corpus live in FUZZ_BUILD_DIR (default build-fuzz at the top of the
# checkout). Exits non-zero when the fuzzer finds a fault; the failing input is left there.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-${FUZZ_SECONDS:-60}}
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus"

clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer \
  -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Werror -I"$root/src" \
  "$here/body_reader_fuzz.cpp" "$root/src/operations/body_reader.cpp" "$root/src/operations/json_string.cpp" "$root/src/text/utf.cpp" "$root/src/text/hex.cpp" \
  -o "$out/body_reader_fuzz"

"$out/body_reader_fuzz" "$out/corpus" "$here/seeds" \
  -dict="$here/json.dict" -max_len=4096 -max_total_time="$seconds" \
  -artifact_prefix="$out/" -print_final_stats=1
