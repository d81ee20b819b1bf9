#!/usr/bin/env bash
# varnel-pack --watch on a workspace: start-up, idle processor time, the
# latency from a save to its chunk in data/ for each kind of save, and peak
# memory (see watch_saves.py for what each line means).
# usage: watch.sh PACK WORKSPACE [SAVES [IDLE_SECONDS]]
# The workspace is changed: new scripts and folders are added to source/,
# and saved scripts get one line more. Use a copy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/watch_saves.py" "$1" "$2" --saves "${3:-50}" --idle "${4:-10}"
