#!/usr/bin/env bash
# Prints a block of the README that a marker names, for the scripts that run
# what the README shows: .ci/run (the "Try it" and the test command) and the
# tests of the loops in it.
#   bash readme_block.sh NAME [README]      (README: the project's README.md)
# The marker is an HTML comment, which the rendered README does not show, on
# the line right before the block's opening fence:
#   <!-- run: NAME -->
#   ```
#   the block, printed as it stands
#   ```
# Exits 1 with a message when the marker is missing, stands more than once, or
# has no fenced block right below it.
set -u
[ $# = 1 ] || [ $# = 2 ] || { echo "usage: readme_block.sh NAME [README]" >&2; exit 2; }
readme=${2:-$(dirname "$0")/../README.md}
[ -f "$readme" ] || { echo "readme_block.sh: no such file: $readme" >&2; exit 1; }
awk -v marker="<!-- run: $1 -->" -v file="$readme" '
  { sub(/\r$/, "") }
  $0 == marker { markers++; state = "marker"; next }
  state == "marker" { state = /^```/ ? "block" : "no block"; next }
  state == "block" && /^```[ \t]*$/ { state = "closed"; next }
  state == "block" { lines[++count] = $0 }
  END {
    problem = ""
    if (markers == 0) problem = "has no line \"" marker "\""
    else if (markers > 1) problem = "has the line \"" marker "\" " markers " times"
    else if (state != "closed" || count == 0) problem = "has no fenced block right below \"" marker "\""
    if (problem != "") { print "readme_block.sh: " file " " problem > "/dev/stderr"; exit 1 }
    for (i = 1; i <= count; i++) print lines[i]
  }' "$readme"
