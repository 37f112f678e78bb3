#!/bin/bash
# Builds the fuzz targets with clang's libFuzzer into build-fuzz/ and runs
# each for a fixed time: tools/fuzz.sh [seconds per target, default 60].
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=$ROOT/build-fuzz

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$build" -G Ninja -DLEAFMINT_FUZZ=ON >/dev/null
targets=$(cd "$ROOT/tests/fuzz" && ls fuzz_*.cpp | sed 's/\.cpp$//')
# shellcheck disable=SC2086
cmake --build "$build" --target $targets
for target in $targets; do
  corpus=$ROOT/tests/fuzz/corpus/${target#fuzz_}
  work=$(mktemp -d)
  echo "== $target for ${seconds}s"
  "$build/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 "$work" "$corpus"
  rm -rf "$work"
done
