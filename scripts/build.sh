#!/usr/bin/env bash
# Builds everything into build/ (Release).
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build_release build
