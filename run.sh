#!/bin/bash
# Builds Leafmint, registers its scanner control and starts the program.
set -euo pipefail
source "$(dirname "$0")/tools/setup.sh"

install_packages
build_tree "$ROOT/build"
bin="$ROOT/build/bin"
# The program creates both scanner controls by their class identifiers,
# which each control's own registration writes into the user's registry.
for control in libScanlatchX.so libOuterTwain.so; do
  "$bin/regsvr" "$bin/$control"
done
exec "$bin/leafmint" "$@"
