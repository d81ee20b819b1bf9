#!/usr/bin/env bash
# The window program on a real X server (Xvfb, with openbox for the frames):
# Pack on Save turned on with Alt+S, a script saved broken, then fixed, then
# saved with warnings; the screen is captured after each step into OUT
# (default docs/).
# usage: screenshots.sh VARNEL [OUT]   (install-deps.sh --screenshots)
set -euo pipefail
. "$(dirname "$0")/lib.sh"
varnel=$(realpath "$1")
out=$(realpath "${2:-$(dirname "$0")/../docs}")
work=$(mktemp -d)
trap 'kill $(jobs -p) 2> /dev/null || true; rm -rf "$work"' EXIT

Xvfb :57 -screen 0 1024x640x24 -nolisten tcp &
export DISPLAY=:57
sleep 1
openbox > /dev/null 2>&1 &
sleep 1
game=$work/game
screenshot_game "$game"

"$varnel" "$game" &
wid=$(xdotool search --sync --onlyvisible --name 'game — Varnel$' | head -n 1)
xdotool windowmove "$wid" 40 40
xdotool windowactivate --sync "$wid"
sleep 0.5
xdotool key --window "$wid" alt+s
# The first pack, then the watch.
for _ in $(seq 50); do sleep 0.1; done
shot pack-on-save-watching.png 500x125

# A broken save: the status line counts it and the problems window lists it.
printf 'local stalls = { "fish", "bread" \nreturn stalls\n' > "$game/source/maps/town/market.lua"
printf 'hud = { visible = = true }\n' > "$game/source/ui/hud.lua"
sleep 2
shot screenshot-linux.png

# Fixed: it leaves the list.
printf 'hud = { visible = true }\n' > "$game/source/ui/hud.lua"
sleep 2
shot pack-on-save-fixed.png

# Warnings with a broken script: the problems window lists both, and the
# detail under the list shows the row the user moved to (the second
# warning) with its source line and caret.
printf 'local n = #stalls\n' > "$game/source/maps/town/market.lua"
printf 'local unused = 1\nfor w in string.gmatch(hud.title, "%%a+") do\n  pirnt(w)\nend\n' \
  > "$game/source/ui/hud.lua"
sleep 2
problems=$(xdotool search --onlyvisible --name '^Problems — game — Varnel$' | head -n 1)
xdotool windowactivate --sync "$problems"
xdotool key --window "$problems" Down Down
sleep 0.5
shot warnings-linux.png
printf 'local stalls = { "fish", "bread" }\nreturn stalls\n' > "$game/source/maps/town/market.lua"
printf 'hud = { visible = true }\n' > "$game/source/ui/hud.lua"
sleep 2

# Off, then a pack of a large tree: the button reads Stop while it runs.
xdotool key --window "$wid" alt+s
sleep 0.5
python3 - "$game/source/many" <<'PY'
import os, sys
for i in range(400):
    folder = os.path.join(sys.argv[1], "f%03d" % i)
    os.makedirs(folder, exist_ok=True)
    for j in range(100):
        with open(os.path.join(folder, "s%03d.lua" % j), "w") as f:
            f.write("local t = {}\nfor i = 1, 10 do t[i] = i * %d end\nreturn t\n" % j)
PY
xdotool mousemove --window "$wid" 56 20 click 1
sleep 1.5
shot pack-stop.png 500x125
