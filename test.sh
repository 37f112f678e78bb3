#!/bin/bash
# Builds everything and runs every test. ./test.sh --sanitize uses the
# AddressSanitizer/UndefinedBehaviorSanitizer build in build-asan/. Further
# arguments go to ctest (e.g. -L pdf).
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  options+=(-DLEAFMINT_SANITIZE=ON)
  export LSAN_OPTIONS="suppressions=$ROOT/tools/lsan-suppressions.txt:print_suppressions=0"
  export UBSAN_OPTIONS="print_stacktrace=1"
  shift
fi

install_packages
ensure_test_locale
build_tree "$ROOT/$build" "${options[@]}"

# Tests choose their own registry folders; this one only keeps a test that
# forgets from touching the user's real settings.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export LEAFMINT_REGISTRY_DIR="$scratch/registry"
export QT_QPA_PLATFORM=offscreen

cd "$ROOT/$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
