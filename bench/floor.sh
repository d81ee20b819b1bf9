#!/usr/bin/env bash
# The least any pack can do on a fresh workspace: copy the source tree to
# data/ with cp -r, then read every file of data/ once (tar writes to a pipe,
# since GNU tar skips reading files when it writes to /dev/null).
# usage: floor.sh WORKSPACE
set -euo pipefail
cd "$1"
cp -r source data
tar cf - data | cat > /dev/null
