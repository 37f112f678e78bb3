#!/bin/bash
# Builds Leafmint and starts it.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

install_packages
build_tree "$ROOT/build"
if [ ! -x "$ROOT/build/bin/leafmint" ]; then
  echo "Built. The program leafmint is not part of this build yet."
  exit 0
fi
exec "$ROOT/build/bin/leafmint" "$@"
