#!/bin/sh
# Runs a Windows program of the test build under wine64, for CTest (the
# build's CMAKE_CROSSCOMPILING_EMULATOR). A process Wine starts gets its
# standard input and output from its handles but keeps the standard error of
# the Unix process that started it; so a process the test started (a
# compiler it stopped, Wine's console host) that is still ending after the
# test would keep CTest's pipe open, and a test that passed would time out.
# The program's output goes through files instead, shown after it.
#
# On a busy machine Wine now and then ends a program it never started, with
# a failing status and not a word (a test program always prints its first
# line): that run, and only that, is made once more.
out=$(mktemp) || exit 1
err=$(mktemp) || exit 1
/usr/lib/wine/wine64 "$@" > "$out" 2> "$err"
status=$?
if [ "$status" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
  echo "wine-test.sh: wine64 ended with $status before the program said anything; once more" >&2
  /usr/lib/wine/wine64 "$@" > "$out" 2> "$err"
  status=$?
fi
cat "$out"
cat "$err" >&2
rm -f "$out" "$err"
exit $status
