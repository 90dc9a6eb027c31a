#!/usr/bin/env bash
# Makes each of ostrel's own allocations fail in turn, with the preloaded
# allocator of fail_nth_allocation.c, and checks every run: code 10 and
# "Error: Unable to alloc <the size asked>" as its last message, the messages
# before it those of a complete run, and the list either the existing one,
# untouched (a failure before the list is created), or the complete list cut
# short after its header (a failure during the walk). Once n passes the last
# allocation, the run is the complete one.
#   fail_each_allocation.sh BINARY LIBRARY
# BINARY is the dynamically linked native ostrel, LIBRARY the allocator.
# Then once more on a terminal, where a message too long for the stack buffer
# takes an allocation of its own (in.xml has one), which must end the same way.
set -u
if [ $# != 2 ] || [ ! -f "$1" ] || [ ! -f "$2" ]; then
  echo "usage: fail_each_allocation.sh BINARY LIBRARY" >&2; exit 2
fi
case "${OSTREL_SANITIZE:-}" in
  1|ON|on|true)
    # AddressSanitizer must come first in the library list and brings a malloc
    # of its own, so no preloaded malloc can stand before it.
    echo "SKIPPED: a preloaded allocator cannot replace AddressSanitizer's"
    exit 77 ;;
esac
binary=$(realpath "$1")
library=$(realpath "$2")
tests=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$tests/fail_allocation/in.xml" "$scratch/"
cd "$scratch" || exit 1
# LD_PRELOAD splits its list at spaces and colons, with no way to quote them,
# and a build folder's path may hold either: the allocator is preloaded from
# the scratch folder.
cp "$library" "$scratch/fail_nth_allocation.so"
library=$scratch/fail_nth_allocation.so
case $library in
  *[\ :]*) echo "FAIL: the scratch folder $scratch holds a space or a colon, which LD_PRELOAD cannot take"; exit 1 ;;
esac
export FAIL_ALLOCATION_REPORT=$scratch/report

problems=0
report() { echo "FAIL (allocation $n): $*"; problems=1; }
"$binary" in.xml full.oxl >full.stdout
code=$?
[ "$code" = 0 ] || { echo "FAIL: the complete run ended with $code"; exit 1; }

# run_failing N: runs ostrel with its N-th allocation failing, on a list that
# holds an old one; stdout, out.oxl and code hold what it left.
printf 'an existing list\r\n' >old.oxl
run_failing() {
  cp old.oxl out.oxl
  rm -f report
  FAIL_ALLOCATION_NUMBER=$1 LD_PRELOAD=$library "$binary" in.xml out.oxl >stdout
  code=$?
}

untouched=0
cut_short=0
for ((n = 1; ; n++)); do
  if [ $n -gt 200 ]; then report "still failing after 200 allocations"; break; fi
  run_failing $n
  if [ ! -e report ]; then
    [ $n = 1 ] && report "no allocation failed at all: is the program linked statically?"
    [ "$code" = 0 ] || report "no allocation failed, yet the run ended with $code"
    cmp -s out.oxl full.oxl || report "no allocation failed, yet the list is not complete"
    cmp -s stdout full.stdout || report "no allocation failed, yet the messages differ"
    break
  fi
  size=$(cat report)
  [ "$code" = 10 ] || report "exit code $code, expected 10"
  [ "$(tail -n 1 stdout)" = "Error: Unable to alloc $size" ] ||
    report "last message '$(tail -n 1 stdout)', expected 'Error: Unable to alloc $size'"
  head -n -1 stdout >before_error
  cmp -s before_error <(head -c "$(stat -c %s before_error)" full.stdout) ||
    report "the messages before the error are not those of a complete run"
  length=$(stat -c %s out.oxl)
  header=$(head -n 1 full.oxl | wc -c)
  if cmp -s out.oxl old.oxl; then
    untouched=$((untouched + 1))
  elif [ "$length" -ge "$header" ] && cmp -s out.oxl <(head -c "$length" full.oxl); then
    cut_short=$((cut_short + 1))
  else
    report "the list is neither the old one nor the complete one cut short:"
    od -c out.oxl | head -5
  fi
done
allocations=$((n - 1))
[ $untouched -gt 0 ] || report "no failure left the old list untouched"
[ $cut_short -gt 0 ] || report "no failure came during the walk"

# On a terminal: one allocation more, for the long message, and each failure
# ends the same way. The command's variables are expanded by the terminal's
# shell, so that the allocator is preloaded into ostrel alone.
export FAIL_LIBRARY=$library FAIL_BINARY=$binary
terminal_allocations=0
for ((n = 1; n <= allocations + 2; n++)); do
  rm -f report
  shown=$(FAIL_ALLOCATION_NUMBER=$n bash "$tests/in_terminal.sh" \
    'LD_PRELOAD="$FAIL_LIBRARY" "$FAIL_BINARY" in.xml out.oxl; echo "exit $?"')
  [ -e report ] || break
  terminal_allocations=$n
  want=$(printf 'Error: Unable to alloc %s\nexit 10' "$(cat report)")
  [ "$(tail -n 2 <<<"$shown")" = "$want" ] ||
    report "on a terminal it showed (expected the alloc error and exit 10):"$'\n'"$shown"
done
[ "$(tail -n 1 <<<"$shown")" = "exit 0" ] || report "on a terminal the complete run showed:"$'\n'"$shown"
[ $terminal_allocations = $((allocations + 1)) ] ||
  report "$terminal_allocations allocations on a terminal, expected $((allocations + 1))"

[ $problems = 0 ] || exit 1
echo "PASS: each of $allocations allocations failed in turn: $untouched left the old list untouched, $cut_short cut the list short; on a terminal $terminal_allocations"
