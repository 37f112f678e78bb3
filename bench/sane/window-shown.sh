#!/bin/bash
# Starts the program on the X display in DISPLAY (an Xvfb server, say
# `Xvfb :77 &`) with its own registry and temporary folder, waits until its
# main window is viewable, prints the seconds that took, and ends it. SANE
# reads its usual configuration unless SANE_CONFIG_DIR says otherwise.
# Usage: DISPLAY=:77 bench/sane/window-shown.sh [build folder]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$ROOT/build}/bin
scratch=$(mktemp -d)
trap 'kill "$program" 2>/dev/null; wait "$program" 2>/dev/null; rm -rf "$scratch"' EXIT
export LEAFMINT_REGISTRY_DIR=$scratch/registry TEMP=$scratch/temp
mkdir -p "$TEMP"
for control in libScanlatchX.so libOuterTwain.so; do "$bin/regsvr" "$bin/$control" >/dev/null; done

start=$(date +%s.%N)
"$bin/leafmint" >/dev/null 2>&1 &
program=$!
until xwininfo -name " Quorbel Leafmint" 2>/dev/null | grep -q "Map State: IsViewable"; do
  kill -0 "$program" 2>/dev/null || { echo "the program ended" >&2; exit 1; }
  sleep 0.01
done
echo "$(date +%s.%N) - $start" | bc
