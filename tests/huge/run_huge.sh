#!/usr/bin/env bash
# Huge and hostile inputs, on real files: an index over 2 GiB, the input size
# limit, and inputs built to make a scanner slow or fail. Each check asserts
# the documented result; the times are printed as evidence that the cost
# grows linearly (each hostile input is run at two sizes, four times apart),
# never asserted.
#   run_huge.sh BINARY [SCRATCH_FOLDER]
#   run_huge.sh --check [SCRATCH_FOLDER]
# The tier reads an input of 4 GiB minus 2 bytes, kept sparse on disk, and
# writes an index of 2.05 GiB: it needs 4.1 GiB of memory and 2.1 GiB of
# scratch disk. It checks first what this machine gives it: the smaller of
# the memory available (MemAvailable) and the address-space limit (ulimit -v),
# and the free space of the scratch folder. Below that it is skipped with the
# reason (exit 77), and fails with CI=true, where the machine is made for it.
# OSTREL_SKIP_HUGE=1 leaves it out on purpose (exit 77, also with CI=true).
# --check only says what the machine lacks: exit 77 and the reason, or exit 0.
set -u
# shellcheck source=tests/lib.sh
. "$(dirname "$0")/../lib.sh"
scratch=${2:-${TMPDIR:-/tmp}}
need_memory_kib=$((41 * 1048576 / 10))
need_disk_kib=$((21 * 1048576 / 10))

gib() { awk -v kib="$1" 'BEGIN { printf "%.1f GiB", kib / 1048576 }'; }
# shortfall: what the machine lacks for the tier, or nothing.
shortfall() {
  local memory from limit disk lacks=()
  memory=$(awk '$1 == "MemAvailable:" { print $2 }' /proc/meminfo 2>/dev/null)
  from=MemAvailable
  limit=$(ulimit -v)
  if [ "$limit" != unlimited ] && { [ -z "$memory" ] || [ "$limit" -lt "$memory" ]; }; then
    memory=$limit from="the address-space limit, ulimit -v $limit"
  fi
  if [ -n "$memory" ] && [ "$memory" -lt $need_memory_kib ]; then
    lacks+=("it needs $(gib $need_memory_kib) of memory, and can have $(gib "$memory") ($from)")
  fi
  disk=$(df -Pk "$scratch" 2>/dev/null | awk 'NR == 2 { print $4 }')
  if [ -n "$disk" ] && [ "$disk" -lt $need_disk_kib ]; then
    lacks+=("it needs $(gib $need_disk_kib) of scratch disk, and $scratch has $(gib "$disk")")
  fi
  local joined
  [ ${#lacks[@]} = 0 ] || { printf -v joined '%s; ' "${lacks[@]}"; echo "${joined%; }"; }
}

if [ "${1:-}" = --check ]; then
  shortage=$(shortfall)
  [ -z "$shortage" ] || { echo "$shortage"; exit 77; }
  exit 0
fi
if [ "${OSTREL_SKIP_HUGE:-}" = 1 ]; then
  echo "SKIPPED: the huge tier, left out on purpose (OSTREL_SKIP_HUGE=1)"
  exit 77
fi
shortage=$(shortfall)
if [ -n "$shortage" ]; then
  cannot_run "the huge tier: $shortage" && exit 77
  exit 1
fi
ostrel=$(realpath "$1")
work=$(mktemp -d "$scratch/ostrel-huge.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
passes=0
failures=0
declaration='<?xml version="1.0" encoding="UTF-8"?>'

check() { # description, condition...
  local what=$1; shift
  if "$@"; then echo "ok   $what"; passes=$((passes + 1)); else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# Runs ostrel on in.xml; sets code and milliseconds, leaves out.oxl and console.
run() {
  local start end
  start=$(date +%s%N)
  "$ostrel" in.xml out.oxl > console
  code=$?
  end=$(date +%s%N)
  milliseconds=$(( (end - start) / 1000000 ))
}

last_line() { tail -n 1 console; }
timing() { printf '     %-64s %10s bytes %7s ms\n' "$1" "$(stat -c %s in.xml)" "$milliseconds"; }

# --- An index over 2 GiB: one read loop, the same list as its pieces -------
# 2100 files, each with a 1 MiB extended attribute that the walk skips.
head -c 1048576 /dev/zero | tr '\0' x > value
entry() { # file number
  printf '<file><name>file%04d.bin</name><length>%d</length>' "$1" "$1"
  printf '<extendedattributes><xattr><key>k</key><value>'
  cat value
  printf '</value></xattr></extendedattributes></file>\n'
}
index_of() { # first last
  printf '%s\n<ltfsindex><directory><name>BIG</name><contents>\n' "$declaration"
  for ((n = $1; n <= $2; n++)); do entry "$n"; done
  printf '</contents></directory></ltfsindex>\n'
}
index_of 1 2100 > in.xml
run
timing "index of 2100 files, 1 MiB each" 
check "over 2 GiB: $(stat -c %s in.xml) bytes" test "$(stat -c %s in.xml)" -gt 2147483648
check "over 2 GiB: exit 0" test "$code" = 0
mv out.oxl big.oxl
: > pieces.oxl
for range in "1 700" "701 1400" "1401 2100"; do
  read -r first last <<<"$range"
  index_of "$first" "$last" > in.xml
  run
  if [ ! -s pieces.oxl ]; then cat out.oxl > pieces.oxl; else tail -n +3 out.oxl >> pieces.oxl; fi
done
check "over 2 GiB: the list equals the lists of its three pieces" cmp -s big.oxl pieces.oxl
check "over 2 GiB: 2100 file rows" test "$(grep -c '^"BIG\\file' big.oxl)" = 2100
rm -f big.oxl pieces.oxl value

# --- The size limit: 0xFFFFFFFE bytes is taken, 0xFFFFFFFF is not ----------
printf '%s\n<ltfsindex><directory><name>SPARSE</name><contents/></directory></ltfsindex>' "$declaration" > in.xml
truncate -s 4294967294 in.xml
run
check "0xFFFFFFFE bytes: read in full and converted (exit 0)" test "$code" = 0
check "0xFFFFFFFE bytes: the row before the zero bytes" \
  test "$(tail -n 1 out.oxl)" = $'"SPARSE",,,,16\r'
rm -f out.oxl
truncate -s 4294967295 in.xml
run
check "0xFFFFFFFF bytes: exit 6" test "$code" = 6
check "0xFFFFFFFF bytes: message" test "$(last_line)" = "Error: in file too large"
check "0xFFFFFFFF bytes: no list" test ! -e out.oxl
rm -f in.xml

# --- Hostile inputs, each at two sizes ------------------------------------
# Builds each input at both sizes, runs it, prints the time and applies the
# check to the size; N in the description stands for the size.
hostile() { # description builder check size...
  local what=$1 build=$2 expect=$3 size
  shift 3
  for size in "$@"; do
    "$build" "$size" > in.xml
    run
    timing "${what//N/$size}"
    check "${what//N/$size}" "$expect" "$size"
    rm -f out.oxl
  done
}
long_text() { head -c "$1" /dev/zero | tr '\0' "$2"; }
in_a_file() { printf '%s\n<ltfsindex><directory><name>T</name><contents><file>' "$declaration"; }
end_of_index() { printf '</file></contents></directory></ltfsindex>\n'; }

long_name() { in_a_file; printf '<name>'; long_text "$1" n; printf '</name>'; end_of_index; }
whole_name_in_row() { test "$code" = 0 -a "$(tail -n 1 out.oxl | wc -c)" = $(($1 + 11)); }
hostile "name of N bytes: exit 0, the whole name in the row" long_name whole_name_in_row 26214400 104857600

siblings() {
  printf '%s\n<ltfsindex><directory><name>T</name><contents>\n' "$declaration"
  seq -f '<file><name>f%.0f</name><length>1</length></file>' "$1"
  printf '</contents></directory></ltfsindex>\n'
}
every_row() { test "$code" = 0 -a "$(wc -l < out.oxl)" = $(($1 + 2)); }
hostile "N sibling files: exit 0, every row" siblings every_row 250000 1000000

ampersands() { in_a_file; printf '<name>'; yes '&amp;' | head -n "$1" | tr -d '\n'; printf '</name>'; end_of_index; }
all_decoded() { test "$code" = 0 -a "$(tail -n 1 out.oxl | tr -cd '&' | wc -c)" = "$1"; }
hostile "N &amp; in one name: all decoded" ampersands all_decoded 250000 1000000

# The text ends inside the value or the tag, and so inside the directory.
cut_inside_directory() { test "$code" = 9 -a "$(last_line)" = "Error: Unable to find </directory>"; }
open_value() { in_a_file; printf '<name>'; long_text "$1" v; }
hostile "value of N bytes with no < after it: exit 9" open_value cut_inside_directory 26214400 104857600

open_tag() { in_a_file; printf '<name'; long_text "$1" t; }
hostile "tag of N bytes with no > after it: exit 9" open_tag cut_inside_directory 26214400 104857600

# A long top name over a directory that repeats its name: each name used to
# copy the parent path at once, so the time grew with the square of the size.
# Every name after the first is told, and the run ends with code 9.
repeated_names() { # N bytes of top name, N/52 names below it
  printf '%s\n<ltfsindex><directory><name>' "$declaration"
  long_text "$1" n
  printf '</name><contents><directory>'
  yes '<name>d</name>' | head -n $(($1 / 52)) | tr -d '\n'
  printf '<contents/></directory></contents></directory></ltfsindex>\n'
}
nested_row_whole() {
  test "$code" = 9 -a "$(last_line)" = "Error: Unexpected <name>" -a "$(tail -n 1 out.oxl | wc -c)" = $(($1 + 12))
}
hostile "top name of N bytes over N/52 names: exit 9, the nested row whole" \
  repeated_names nested_row_whole 4194304 16777216

nested() {
  printf '%s\n<ltfsindex>' "$declaration"
  yes '<directory><name>d</name><contents>' | head -n "$1" | tr -d '\n'
}
at_the_limit() {
  test "$code" = 9 -a "$(last_line)" = "Error: Directories nested deeper than 1000 levels"
}
hostile "N nested directories: exit 9 at the nesting limit" nested at_the_limit 250000 1000000

echo "huge tier: $passes passed, $failures failed"
[ "$failures" = 0 ]
