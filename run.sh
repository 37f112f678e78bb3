#!/bin/bash
# Builds Leafmint, registers its scanner control and starts the program.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

install_packages
build_tree "$ROOT/build"
bin="$ROOT/build/bin"
if [ ! -x "$bin/leafmint" ]; then
  echo "Built. The program leafmint is not part of this build yet."
  exit 0
fi
# The program creates the control by its class identifier, which the
# control's own registration writes into the user's registry.
if [ -x "$bin/regsvr" ] && [ -f "$bin/libScanlatchX.so" ]; then
  "$bin/regsvr" "$bin/libScanlatchX.so"
fi
exec "$bin/leafmint" "$@"
