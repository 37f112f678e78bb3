#!/bin/sh
# Builds the fuzz programs with clang (AddressSanitizer, libFuzzer) and runs
# each for a fixed time: tests/scancontrol/fuzz/run.sh [seconds per target]
set -eu
seconds=${1:-60}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DLEAFMINT_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="-fsanitize=address,fuzzer-no-link" -DCMAKE_CXX_FLAGS="-fsanitize=address,fuzzer-no-link" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address" >/dev/null
cmake --build "$build" --target TiffInsertFuzzer JpegSegmentsFuzzer BmpReadFuzzer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for pair in TiffInsertFuzzer:tiff JpegSegmentsFuzzer:jpeg BmpReadFuzzer:bmp; do
  fuzzer=${pair%%:*}
  corpus="$work/${pair##*:}"
  cp -r "$here/corpus/${pair##*:}" "$corpus"
  echo "== $fuzzer for $seconds s"
  "$build/bin/$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 "$corpus"
done
