#!/usr/bin/env bash
# The Windows window (build-win64/bin/varnel.exe) under Wine on Xvfb, with
# openbox for the frames: Pack on Save turned on with Alt+S, one script saved
# broken and one with warnings; the screen is captured into OUT (default
# docs/).
# usage: screenshots-windows.sh [OUT]
#   (after scripts/ci-windows.sh; install-deps.sh --screenshots --windows)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib.sh
out=$(realpath "${1:-docs}")
varnel=$VARNEL_ROOT/build-win64/bin/varnel.exe
[ -x "$varnel" ] || { echo "no $varnel: run scripts/ci-windows.sh first" >&2; exit 1; }
work=$(mktemp -d)
on_exit "rm -rf '$work'"

start_wine
openbox > /dev/null 2>&1 &
on_exit "kill $! 2> /dev/null"
sleep 1
game=$work/game
screenshot_game "$game"

# The Windows program opens the folder it starts in.
(cd "$game" && exec /usr/lib/wine/wine64 "$varnel" > /dev/null 2>&1) &
on_exit "kill $! 2> /dev/null"
wid=$(xdotool search --sync --onlyvisible --name '^Varnel' | head -n 1)
xdotool windowmove "$wid" 40 60
xdotool windowactivate --sync "$wid"
sleep 0.5
xdotool key --window "$wid" alt+s
sleep 5  # the first pack, then the watch

# A broken save and one with warnings: the detail under the list shows the
# row clicked (the second warning) with its source line and caret.
printf 'local n = #stalls\n' > "$game/source/maps/town/market.lua"
printf 'local unused = 1\nfor w in string.gmatch(hud.title, "%%a+") do\n  pirnt(w)\nend\n' \
  > "$game/source/ui/hud.lua"
sleep 3
problems=$(xdotool search --onlyvisible --name '^Problems' | head -n 1)
[ -n "$problems" ] && xdotool windowmove "$problems" 40 210
# a click on the row (Wine takes no synthetic keys)
xdotool mousemove --window "$problems" 90 77 click 1
sleep 1
shot screenshot-windows.png 600x530
