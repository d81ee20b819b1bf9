#!/bin/bash
# Checks a man page: man renders it without a warning, and when a program is
# named, every option that the program prints (for --help and for a usage
# error) is an item of the page's lists.
# Usage: check_man_page.sh PAGE [PROGRAM]
set -uo pipefail
page=$1
program=${2:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

command -v man > /dev/null ||
  { echo "FAIL: man is missing (package man-db; scripts/install-deps.sh installs it)"; exit 1; }

warnings=$(mktemp)
trap 'rm -f "$warnings"' EXIT
rendered=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2> "$warnings")
[ -s "$warnings" ] && fail "man warns about $page:" && cat "$warnings"
[ -n "$rendered" ] || fail "man rendered nothing for $page"

# Options as a program prints them: the first word of each bracket of the
# usage line, and the options that start an indented line of the list
# ("  -h, --help   show this help").
options_in() {
  awk '
    /^ +-/ {
      line = $0
      sub(/^ +/, "", line)
      while (match(line, /^-[^ ,]*/)) {
        print substr(line, 1, RLENGTH)
        line = substr(line, RLENGTH + 1)
        if (substr(line, 1, 2) != ", ") break
        line = substr(line, 3)
      }
    }
    /^usage:/ {
      line = $0
      while (match(line, /\[-[^] |]*/)) {
        print substr(line, RSTART + 1, RLENGTH - 1)
        line = substr(line, RSTART + RLENGTH)
      }
    }'
}

if [ -n "$program" ]; then
  printed=$( { "$program" --help; "$program" --no-such-option; } 2>&1 )
  options=$(options_in <<< "$printed" | sort -u)
  [ -n "$options" ] || fail "found no options in what $program prints:"$'\n'"$printed"
  for option in $options; do
    # An item of the page's lists begins its line, alone or after others
    # ("-h, --help"), and ends at a blank, a comma or the end of the line.
    pattern=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<< "$option")
    grep -Eq -- "^ +(-[^ ,]*, )*$pattern( |,|\$)" <<< "$rendered" ||
      fail "$program prints $option, which $(basename "$page") does not list"
  done
  echo "options of $(basename "$program") checked in $(basename "$page"):" $options
fi
exit $failed
