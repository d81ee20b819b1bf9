#!/usr/bin/env bash
# The shell pipeline varnel-pack is measured against, doing the same work:
# mirror the .lua files of source/ into data/ (names containing
# "default_ini.lua" in any case left out, empty folders not made), list the
# .lua files of data/ that do not begin with the chunk signature, and compile
# each in place, JOBS at once.
# usage: reference.sh WORKSPACE COMPILER JOBS
set -u
cd "$1"
compiler=$2
jobs=$3

rsync -a -m \
  --exclude='*[dD][eE][fF][aA][uU][lL][tT]_[iI][nN][iI].[lL][uU][aA]*' \
  --include='*/' --include='*.lua' --exclude='*' \
  source/ data/ || exit 1

# The signature test: -z makes a script (no NUL byte) one record, so \A is
# the file's first byte; -L lists the files where it does not match. grep's
# own exit status tells "listed none" from "listed some", not failure, so the
# benchmark checks the packed tree afterwards instead.
find data -name '*.lua' -type f -print0 |
  LC_ALL=C xargs -0 -r grep -LZzP '\A\x1bLuaP' |
  xargs -0 -r -P "$jobs" -I{} "$compiler" -o {} {}
