#!/usr/bin/env bash
# The property check against a program that warns on every run: the check
# must fail, naming the intact inputs that warned beyond their list. A
# warning where nothing is wrong would let any damage count as told.
#   needless_warning_fails.sh OSTREL
# Exit 0 when the check failed so, 1 otherwise, 77 when it was skipped.
set -u
[ $# = 1 ] || { echo "usage: needless_warning_fails.sh OSTREL" >&2; exit 2; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
# shellcheck disable=SC2016 # "$@" and $code are for the wrapper to expand
printf '#!/bin/sh\n%q "$@"\ncode=$?\nprintf "%%s: %%s\\n" Warning "one on every run"\nexit $code\n' \
  "$(realpath "$1")" > "$folder/warns"
chmod +x "$folder/warns"
/usr/bin/python3 "$(dirname "$0")/rows_as_parsed.py" --intact-only "$folder/warns" > "$folder/log"
case $? in
  77) cat "$folder/log"; exit 77 ;;
  1) if grep -q '^NEEDLESS ' "$folder/log"; then
       echo "the check failed on every intact input that warned beyond its list: $(grep -c '^NEEDLESS ' "$folder/log") runs"
       exit 0
     fi ;;
esac
cat "$folder/log"
echo "FAIL: the check let a warning on every run pass"
exit 1
