#!/usr/bin/env bash
# Pack on Save in the window program on the X display $DISPLAY: start-up (Alt+S
# until the first pack is done), idle processor time, the latency from a save
# to its chunk in data/ for each kind of save, the longest unanswered
# _NET_WM_PING meanwhile, and peak memory (see watch_saves.py).
# usage: window_watch.sh VARNEL WORKSPACE [SAVES [IDLE_SECONDS]]
# The workspace is changed, as by watch.sh: use a copy.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec /usr/bin/python3 "$here/watch_saves.py" --window "$1" "$2" --saves "${3:-50}" --idle "${4:-10}"
