#!/usr/bin/env bash
# Renews the golden cases' expectations from the runs of a build folder's
# program, and says what it renewed:
#   bash tests/update_cases.sh BUILD_FOLDER [CTEST_ARGUMENTS...]
#   bash tests/update_cases.sh build                 the native program
#   bash tests/update_cases.sh build-windows         ostrel.exe under wine
#   bash tests/update_cases.sh build -R file_rows    one case
# Each case runs with OSTREL_UPDATE=1 (tests/run_case.sh says what that
# renews, and what it never does). Prints every file renewed or not renewed,
# each case that failed and renewed nothing, and ends with the line
# "renewed N files in M cases". Exit 0 when every failing case was renewed,
# 1 when one failed otherwise (its own check, standard error, in.xml), 2 for
# wrong arguments. Read `git diff tests/cases` before committing: the update
# mode writes down what the program does, right or wrong.
set -uo pipefail
if [ $# = 0 ] || [ ! -d "$1" ]; then
  echo "usage: update_cases.sh BUILD_FOLDER [CTEST_ARGUMENTS...]" >&2
  exit 2
fi
build=$1
shift
. "$(dirname "$0")/lib.sh"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
OSTREL_UPDATE=1 ctest --test-dir "$build" -R '^case[.]' --output-on-failure -j "$jobs" "$@" >"$log" 2>&1
# Which cases failed, from ctest's summary, and what the runner said of them.
mapfile -t failed < <(sed -n 's/^[[:space:]]*[0-9]* - case[.]\([^ ]*\) (Failed)$/\1/p' "$log")
grep -E '^(NOT )?RENEWED ' "$log"
renewed_files=$(grep -c '^RENEWED ' "$log")
renewed_cases=$(sed -n 's/^RENEWED \([^:]*\):.*/\1/p' "$log" | sort -u | wc -l)
status=0
for name in "${failed[@]}"; do
  if ! grep -q "^RENEWED $name:" "$log"; then
    echo "FAILED $name, and nothing of it was renewed:"
    grep "^FAIL $name:" "$log" | sed 's/^/  /'
    status=1
  fi
done
echo "renewed $renewed_files files in $renewed_cases cases"
exit $status
