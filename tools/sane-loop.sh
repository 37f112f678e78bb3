#!/bin/bash
# Runs each SANE test program N times (default 25), JOBS at a time (default
# 4), and reports for each its runs, hangs and other failures. A run that is
# still going after LIMIT seconds (default 600), or that its own watchdog
# ended (exit 124), counts as a hang; the log of every failed run is kept.
# Not part of CI: tools/sane-loop.sh [N] [JOBS] [build folder]
set -uo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-25}
jobs=${2:-4}
bin=${3:-$ROOT/build}/bin
limit=${LIMIT:-600}
programs=(sanesource_tests sanesource_client_tests wia_sane_tests)
logs=$(mktemp -d)
export QT_QPA_PLATFORM=offscreen

run_once() {  # program, run number
  local log=$logs/$1.$2.log
  timeout "$limit" "$bin/$1" >"$log" 2>&1
  local status=$?
  case $status in
    0) rm -f "$log"; echo "$1 ok" ;;
    124) echo "$1 hang" ;;
    *) echo "$1 fail" ;;
  esac
}
export -f run_once
export bin logs limit

for program in "${programs[@]}"; do
  for ((i = 1; i <= runs; i++)); do echo "$program $i"; done
done | xargs -P "$jobs" -L 1 bash -c 'run_once "$0" "$1"' >"$logs/results"

total_hangs=0
for program in "${programs[@]}"; do
  hangs=$(grep -c "^$program hang$" "$logs/results")
  fails=$(grep -c "^$program fail$" "$logs/results")
  total_hangs=$((total_hangs + hangs))
  echo "$program: $runs runs, $hangs hangs, $fails failures"
done
echo "logs of failed runs: $logs"
[ "$total_hangs" -eq 0 ]
