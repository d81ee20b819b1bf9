#!/usr/bin/env bash
# Installs what is missing, builds, and packs the example workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/bin/varnel examples/workspace
fi
echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); packing with varnel-pack instead" >&2
exec build/bin/varnel-pack -C examples/workspace "$@"
