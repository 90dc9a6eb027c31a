#!/usr/bin/env bash
# Runs one of the README's loops over a folder of indexes, taken from the
# README as it stands, the way a user runs it, and checks the lists and logs
# it makes and the indexes it reports.
#   readme_loops.sh sh BINARY    the POSIX sh loop, run by dash, BINARY as ostrel
#   readme_loops.sh cmd BINARY   the batch file, run by cmd under
#                                $OSTREL_EXEC_PREFIX (wine), BINARY as ostrel.exe
# The folder's name holds a space, and so do the indexes': a good one, one
# that converts with warnings (exit 0), and one whose declaration is damaged
# (exit 9) named with characters that the shell would take for its own if the
# loop let it: &, parentheses, and for sh a backslash (dash's echo reads \c
# as "stop here"). Beside the good one lie
# two other indexes whose extensions only start with .xml, which the loop
# must leave alone: Windows (and wine) matches *.xml against their 8.3 short
# names too, and their lists would take the good one's name.
set -u
if [ $# != 2 ] || [ ! -f "$2" ]; then echo "usage: readme_loops.sh sh|cmd BINARY" >&2; exit 2; fi
shell=$1
binary=$(realpath "$2")
tests=$(cd "$(dirname "$0")" && pwd)
cases=$tests/cases
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
folder="$scratch/tape indexes"
mkdir "$folder" "$scratch/bin"
good="good index"
warned="warned index"
bad="damaged R&D index (copy)"
[ "$shell" = sh ] && bad='damaged R&D \c index (copy)'
cp "$cases/worked_example/in.xml" "$folder/$good.xml"
cp "$cases/white_space_inside_tags/in.xml" "$folder/$warned.xml"
cp "$cases/declaration_after_blank_line/in.xml" "$folder/$bad.xml"
cp "$cases/file_rows/in.xml" "$folder/$good.xml2"
cp "$cases/directory_rows/in.xml" "$folder/$good.xml_old"

case $shell in
  sh)
    loop=$(bash "$tests/readme_block.sh" sh-loop) || exit 1
    ln -s "$binary" "$scratch/bin/ostrel"
    # dash, as Debian's sh: the loop may use nothing that bash alone has.
    sh=$(command -v dash || command -v sh)
    (cd "$folder" && PATH="$scratch/bin:$PATH" "$sh" -c "$loop") >"$scratch/report" 2>"$scratch/errors"
    want_report="$bad.xml: exit 9, see $bad.log
$warned.xml: warnings, see $warned.log"
    ;;
  cmd)
    [ -n "${OSTREL_EXEC_PREFIX:-}" ] || { echo "FAIL: OSTREL_EXEC_PREFIX (wine) is not set"; exit 1; }
    loop=$(bash "$tests/readme_block.sh" cmd-loop) || exit 1
    # Saved as a Windows editor saves it, with CR LF; ostrel.exe found on PATH.
    printf '%s\r\n' "${loop//$'\n'/$'\r\n'}" >"$folder/convert-all.cmd"
    cp "$binary" "$scratch/bin/ostrel.exe"
    bin=$($OSTREL_EXEC_PREFIX winepath -w "$scratch/bin")
    # wine's cmd mishandles || in a loop, which is why the loop tests errorlevel.
    # Standard error is left to wine's own messages.
    (cd "$folder" && WINEPATH="$bin" $OSTREL_EXEC_PREFIX cmd /c convert-all.cmd) >"$scratch/report.crlf" 2>/dev/null
    tr -d '\r' <"$scratch/report.crlf" >"$scratch/report"
    : >"$scratch/errors"
    want_report="\"$bad.xml\": exit 9, see \"$bad.log\"
\"$warned.xml\": warnings, see \"$warned.log\""
    ;;
  *) echo "usage: readme_loops.sh sh|cmd BINARY" >&2; exit 2 ;;
esac

problems=0
report() { echo "FAIL $shell loop: $*"; problems=1; }
if [ "$(cat "$scratch/report")" != "$want_report" ]; then
  report "it reported (expected: $want_report):"
  cat "$scratch/report"
fi
if [ -s "$scratch/errors" ]; then
  report "standard error is not empty:"
  cat "$scratch/errors"
fi
cmp -s "$folder/$good.oxl" "$cases/worked_example/expected.oxl" ||
  report "the list of '$good.xml' is not the expected one"
cmp -s "$folder/$bad.oxl" "$cases/declaration_after_blank_line/expected.oxl" ||
  report "the list of '$bad.xml' is not the one the failed run leaves"
cmp -s "$folder/$warned.oxl" "$cases/white_space_inside_tags/expected.oxl" ||
  report "the list of '$warned.xml' is not the expected one"
# Each log holds what the run printed, exactly as the golden case expects it.
version=$(sed -n 's/^project(ostrel VERSION \([0-9.]*\).*/\1/p' "$tests/../CMakeLists.txt")
check_log() { # index, golden case
  sed "s/@VERSION@/$version/g" "$cases/$2/expected.stdout" | cmp -s - "$folder/$1.log" ||
    report "the log of '$1.xml' does not hold what the run printed"
}
check_log "$good" worked_example
check_log "$warned" white_space_inside_tags
check_log "$bad" declaration_after_blank_line
# Nothing else: a list and a log for each .xml index, beside it, and the
# batch file.
listing=$(cd "$folder" && for file in *; do [ "$file" = convert-all.cmd ] || echo "$file"; done | sort | paste -sd '|')
want_listing=$(printf '%s\n' "$good.xml" "$good.oxl" "$good.log" "$warned.xml" "$warned.oxl" \
  "$warned.log" "$bad.xml" "$bad.oxl" "$bad.log" "$good.xml2" "$good.xml_old" | sort | paste -sd '|')
[ "$listing" = "$want_listing" ] || report "the folder holds '$listing'"
[ $problems = 0 ] || exit 1
echo "PASS $shell loop: it named the damaged and the warned index, and left a list and a log beside each"
