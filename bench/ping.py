#!/usr/bin/env python3
"""Pings a window as a desktop does (_NET_WM_PING) and reports how long it
went unanswered at most.

usage: ping.py WINDOW_ID STOP_FILE

Sends a ping, waits for the answer, sends the next 10 ms later, until
STOP_FILE exists; then prints the longest wait for an answer in ms, the
number of pings answered and when the longest wait began (ms after the
first ping) and on the system's monotonic clock in seconds (to find it in
`perf record -k CLOCK_MONOTONIC` or `perf sched record -k CLOCK_MONOTONIC`).
A desktop greys out a window that leaves a ping unanswered for about 5 s."""
import os
import select
import sys
import time

from Xlib import X, display, protocol

wid = int(sys.argv[1], 0)
stop_file = sys.argv[2]
d = display.Display()
root = d.screen().root
# The answer goes to the root window for the window manager (Qt sends it with
# StructureNotify | SubstructureRedirect as the mask); with none
# running, anyone who listens on the root hears it.
root.change_attributes(event_mask=X.StructureNotifyMask)
window = d.create_resource_object("window", wid)
wm_protocols = d.intern_atom("WM_PROTOCOLS")
ping = d.intern_atom("_NET_WM_PING")

longest = 0.0
longest_at = 0.0
longest_clock = 0.0
answered = 0
first = time.monotonic()
stamp = 0
while not os.path.exists(stop_file):
    stamp += 1
    event = protocol.event.ClientMessage(
        window=window, client_type=wm_protocols, data=(32, [ping, stamp, wid, 0, 0]))
    sent = time.monotonic()
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    got = False
    while not got and not os.path.exists(stop_file):
        while d.pending_events():
            e = d.next_event()
            if (e.type == X.ClientMessage and e.client_type == wm_protocols
                    and e.data[1][0] == ping and e.data[1][1] == stamp):
                got = True
        if not got:
            select.select([d.fileno()], [], [], 0.05)
    waited = (time.monotonic() - sent) * 1000
    if waited > longest:
        longest, longest_at, longest_clock = waited, (sent - first) * 1000, sent
    answered += got
    time.sleep(0.01)
print(f"{longest:.0f} {answered} {longest_at:.0f} {longest_clock:.3f}")
