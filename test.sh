#!/bin/bash
# Builds everything and runs every test. ./test.sh --sanitize uses the
# AddressSanitizer/UndefinedBehaviorSanitizer build in build-asan/.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  options+=(-DLEAFMINT_SANITIZE=ON)
  shift
fi

install_packages
ensure_test_locale
build_tree "$ROOT/$build" "${options[@]}"
cd "$ROOT/$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300 "$@"
