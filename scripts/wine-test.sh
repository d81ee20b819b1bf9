#!/bin/sh
# Runs a Windows program of the test build under wine64, for CTest (the
# build's CMAKE_CROSSCOMPILING_EMULATOR). A process Wine starts gets its
# standard input and output from its handles but keeps the standard error of
# the Unix process that started it; so a process the test started (a
# compiler it stopped, Wine's console host) that is still ending after the
# test would keep CTest's pipe open, and a test that passed would time out.
# The program's standard error goes through a file instead, shown after it.
err=$(mktemp) || exit 1
/usr/lib/wine/wine64 "$@" 2> "$err"
status=$?
cat "$err" >&2
rm -f "$err"
exit $status
