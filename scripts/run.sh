#!/usr/bin/env bash
# Installs what is missing, builds, and packs the example workspace.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
cd examples/workspace
exec ../../build/bin/varnel-pack "$@"
