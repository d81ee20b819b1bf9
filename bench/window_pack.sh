#!/usr/bin/env bash
# One pack in the window program on the X display $DISPLAY: starts VARNEL on
# WORKSPACE, clicks "Pack Scripts" once, and prints the seconds from the click
# until the title returns to "WORKSPACE — Varnel" (it reads "WORKSPACE —
# Varnel - Local" meanwhile; OnPackClicked sets the title back when the pack
# has ended), then the program's peak resident memory in KB.
# With PING_OUT set, bench/ping.py pings the window (_NET_WM_PING) from just
# before the click until the pack has ended, and its line (the longest
# unanswered ping in ms, the pings answered) goes to the file PING_OUT.
# With PING_OUT and CONTROL_WS (another workspace) set, a second window on
# CONTROL_WS, which does not pack, is pinged the same way at the same time
# and its line goes to PING_OUT.control: what the machine's load alone costs
# a window that has nothing to do.
# With STOP_AFTER=S, the button (which reads "Stop" during a pack) is clicked
# again S seconds after the title changed, and a third figure follows: the
# seconds from that click until the title returned.
# usage: window_pack.sh VARNEL WORKSPACE
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
varnel=$1

"$varnel" "$2" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
wid=$(xdotool search --all --sync --onlyvisible --pid "$pid" --name 'Varnel$' | head -n 1)

# xprop reports every change of the title as an X event: no polling that
# would take processor time from the pack. Its first line is the title now.
exec {titles}< <(exec stdbuf -oL xprop -spy -id "$wid" _NET_WM_NAME)
read -r -t 30 -u "$titles" line

control_pid=
if [ -n "${PING_OUT:-}" ]; then
  rm -f "$PING_OUT.stop"
  /usr/bin/python3 "$here/ping.py" "$wid" "$PING_OUT.stop" > "$PING_OUT" &
  ping_pid=$!
  if [ -n "${CONTROL_WS:-}" ]; then
    "$varnel" "$CONTROL_WS" &
    control_pid=$!
    trap 'kill "$pid" $control_pid 2>/dev/null || true' EXIT
    control_wid=$(xdotool search --all --sync --onlyvisible --pid "$control_pid" --name 'Varnel$' | head -n 1)
    /usr/bin/python3 "$here/ping.py" "$control_wid" "$PING_OUT.stop" > "$PING_OUT.control" &
    control_ping=$!
    xdotool windowraise "$wid"  # the click goes to the window that packs
  fi
  sleep 0.3  # its first answers come before the click
fi
start=$EPOCHREALTIME
# The pack button sits at (8, 8) in the button panel at the window's top left, 97 x 25.
xdotool mousemove --window "$wid" 56 20 click 1
packing=0
stop_click=
while read -r -t 900 -u "$titles" line; do
  case $line in
    *'Varnel - Local"')
      packing=1
      if [ -n "${STOP_AFTER:-}" ]; then
        sleep "$STOP_AFTER"
        stop_click=$EPOCHREALTIME
        xdotool mousemove --window "$wid" 56 20 click 1
      fi ;;
    *'Varnel"') [ "$packing" = 1 ] && break ;;
  esac
done
end=$EPOCHREALTIME
if [ -n "${PING_OUT:-}" ]; then
  touch "$PING_OUT.stop"
  wait "$ping_pid"
  if [ -n "$control_pid" ]; then
    wait "$control_ping"
    kill "$control_pid"
    wait "$control_pid" 2>/dev/null || true
  fi
  rm -f "$PING_OUT.stop"
fi
[ "$packing" = 1 ] || { echo "window_pack: the pack never started" >&2; exit 1; }

peak=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
kill "$pid"
wait "$pid" 2>/dev/null || true
trap - EXIT
stopped=
[ -z "$stop_click" ] || stopped=" $(awk -v a="$stop_click" -v b="$end" 'BEGIN { printf "%.3f", b - a }')"
echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }') $peak$stopped"
