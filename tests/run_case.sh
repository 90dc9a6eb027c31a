#!/usr/bin/env bash
# Runs one golden case against a built ostrel and checks everything it leaves.
#   run_case.sh CASE_DIR BINARY
# Environment: OSTREL_EXEC_PREFIX (e.g. "wine" for ostrel.exe, qemu-aarch64-static
# for the aarch64 program), OSTREL_SYSTEM
# ("windows" picks expected.*.windows files where a case has them; a command
# sees it as "native" or "windows"), OSTREL_SAMPLES (the folder of real LTFS
# indexes), OSTREL_SANITIZE (ON/1 in a sanitizer build), OSTREL_VERSION (the
# version the banner prints; CTest passes the project's, and without it the
# one in CMakeLists.txt is taken), OSTREL_UPDATE (1 renews a failing case's
# expectations, below).
#
# A case folder holds:
#   expected.stdout, expected.exit   required: the run's standard output and code;
#                                    @VERSION@ in expected.stdout stands for the
#                                    version, so a release changes no case
#   in.xml                           the input; it must be unchanged afterwards
#   cmd                              the command, a bash line run in a scratch
#                                    copy of the folder (default: "$OSTREL" in.xml out.oxl);
#                                    a command that checks results of its own
#                                    exits 100 when one of those checks fails
#   setup                            bash run before the command, in the scratch folder;
#                                    exit 77 skips the case for the reason it printed
#                                    (and fails it when CI=true)
#   teardown                         bash run when the case ends, however it ends: it
#                                    undoes what setup did to the system (a mount)
#   before.oxl                       put at out.oxl before the run
#   expected.oxl                     out.oxl afterwards, byte for byte; without it
#                                    out.oxl must equal before.oxl, or not exist
#   requires                         paths (one a line) that the case needs; a missing
#                                    one skips it, and fails it when CI=true
#   native-only, no-sanitizer        skip the case for ostrel.exe under wine (the Linux
#                                    program runs it, also under qemu) / in a sanitizer build
#   windows-only                     skip the case unless OSTREL_SYSTEM is windows
# A command and its setup see:
#   $OSTREL          one executable that runs the program, prefix included: quote
#                    it, "$OSTREL" in.xml out.oxl, as every path here may hold
#                    spaces; "$OSTREL" ... & gives the program's own pid in $!
#   $OSTREL_BINARY   the program's file itself ($OSTREL_EXEC_PREFIX runs it)
#   $OSTREL_TESTS    this folder, with in_terminal.sh
#   $SAMPLES         the folder of real indexes ($SAMPLES in requires too)
#   $OSTREL_VERSION  the version the banner prints
#
# A difference is shown as a unified diff (diff -u) of the expected and the
# actual file, with every byte that is not printable escaped (<CR>, <TAB>,
# <x1B>); a file holding a NUL byte is compared as od -c dumps instead.
#
# OSTREL_UPDATE=1 renews a failing case from its run: each expected file whose
# check failed is rewritten (the banner's version put back as @VERSION@), and
# each file written or removed is named. A run whose command's own check
# failed (exit 100) renews nothing: its output would record the failure.
# The case still fails, so that ctest names it; the next run passes.
# tests/update_cases.sh renews every case of a build folder and counts.
# Under wine (OSTREL_SYSTEM=windows) the run rewrites expected.X.windows where
# the case has one, and otherwise writes one only where the run differs from
# expected.X, which it leaves as it is (so renew natively first); a .windows
# file that says what expected.X says is removed. The list must be the same
# on every system: only a native run renews it. A windows-only case has its
# expectations in the common files, and the wine run renews them. A run that
# wrote to standard error or changed in.xml renews nothing.
#
# Exit 0 passed, 1 failed, 77 skipped, 2 for wrong arguments.
set -u
usage() {
  { echo "usage: run_case.sh CASE_DIR BINARY   (e.g. tests/cases/worked_example build/ostrel)"
    echo "  $1"; } >&2
  exit 2
}
[ $# = 2 ] || usage "it takes two arguments, not $#"
[ -d "$1" ] || usage "no such case folder: $1"
[ -f "$2" ] || usage "no such program: $2"
# The cases, and lib.sh, write to the null device: without it they would
# create a file in its place. A system without it cannot run them.
if [ ! -c /dev/null ]; then
  echo "FAIL $(basename "$1"): /dev/null is not the null device here"; exit 1
fi
case_dir=$(cd "$1" && pwd)
binary=$(realpath "$2")
OSTREL_TESTS=$(cd "$(dirname "$0")" && pwd)
export OSTREL_TESTS
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$OSTREL_TESTS/lib.sh"
name=$(basename "$case_dir")
export OSTREL_SYSTEM=${OSTREL_SYSTEM:-native}
system=$OSTREL_SYSTEM
if [ -z "${OSTREL_VERSION:-}" ]; then
  OSTREL_VERSION=$(sed -n 's/^project(ostrel VERSION \([0-9.]*\).*/\1/p' "$OSTREL_TESTS/../CMakeLists.txt")
fi
export OSTREL_VERSION

fail() { echo "FAIL $name: $*"; exit 1; }
skip() { echo "SKIP $name: $*"; exit 77; }
# A condition this system cannot make: skipped, or failed when CI=true.
cannot() { cannot_run "$name: $*" && exit 77; exit 1; }

if [ "$system" = windows ] && [ -e "$case_dir/native-only" ]; then
  skip "needs a condition only the POSIX program meets"
fi
if [ "$system" != windows ] && [ -e "$case_dir/windows-only" ]; then
  skip "needs a condition only Windows makes"
fi
if [ -e "$case_dir/requires" ]; then
  while IFS= read -r needed; do
    needed=${needed//\$SAMPLES/${OSTREL_SAMPLES:-}}
    if [ -n "$needed" ] && [ ! -e "$needed" ]; then
      cannot "needs $needed, which is missing"
    fi
  done < "$case_dir/requires"
fi
case "${OSTREL_SANITIZE:-}" in
  1|ON|on|true) [ -e "$case_dir/no-sanitizer" ] && skip "not meaningful under the sanitizers" ;;
esac

# Per-system expectation: expected.X.<system> when it exists, else expected.X.
expected() {
  if [ -e "$case_dir/expected.$1.$system" ]; then echo "$case_dir/expected.$1.$system"
  else echo "$case_dir/expected.$1"; fi
}
expected_stdout=$(expected stdout)
expected_exit=$(expected exit)
[ -f "$expected_stdout" ] || fail "missing expected.stdout"
[ -f "$expected_exit" ] || fail "missing expected.exit"
[ -n "$OSTREL_VERSION" ] || fail "no version: OSTREL_VERSION is not set, and CMakeLists.txt names none"

# The case runs in a scratch copy of its folder; the runner keeps what it
# needs itself (the prefix's wrapper) in a folder of its own beside it.
work=$(mktemp -d)
runner=$(mktemp -d)
# shellcheck disable=SC2317 # run by the EXIT trap
finish() {
  if [ -e "$work/teardown" ]; then (cd "$work" && bash ./teardown); fi
  rm -rf "$work" "$runner"
}
trap finish EXIT
cp -R "$case_dir/." "$work/"
cd "$work" || fail "cannot enter scratch folder"
[ -e before.oxl ] && cp before.oxl out.oxl
# The expected output with the version filled in, beside the runner's wrapper.
LC_ALL=C sed "s/@VERSION@/$OSTREL_VERSION/g" "$expected_stdout" >"$runner/expected.stdout"
expected_stdout=$runner/expected.stdout

# $OSTREL is one path, whatever the prefix: the program itself, or a script
# that replaces itself with the prefix running it (so $! is still its pid).
if [ -n "${OSTREL_EXEC_PREFIX:-}" ]; then
  printf '#!/usr/bin/env bash\nexec %s %q "$@"\n' "$OSTREL_EXEC_PREFIX" "$binary" >"$runner/ostrel"
  chmod +x "$runner/ostrel"
  export OSTREL=$runner/ostrel
else
  export OSTREL=$binary
fi
export OSTREL_BINARY=$binary SAMPLES=${OSTREL_SAMPLES:-}
if [ -e setup ]; then
  reason=$(bash ./setup)
  case $? in
    0) ;;
    77) cannot "$reason" ;;
    *) fail "setup failed: $reason" ;;
  esac
fi
# shellcheck disable=SC2016 # the command's text, for the bash that runs it
cmd='"$OSTREL" in.xml out.oxl'
[ -e cmd ] && cmd=$(cat cmd)
bash -c "$cmd" >actual.stdout 2>actual.stderr </dev/null
code=$?

# Shows how the file $2 (named $4) differs from the expected $1 (named $3),
# in at most 100 lines.
show_difference() {
  if [ "$(cat "$1" "$2" | tr -dc '\000' | wc -c)" != 0 ]; then
    diff -u --label "$3" --label "$4" <(od -c "$1") <(od -c "$2")
  else
    diff -u --label "$3" --label "$4" <(escaped <"$1") <(escaped <"$2")
  fi >"$runner/difference"
  head -n 100 "$runner/difference"
  local lines
  lines=$(wc -l <"$runner/difference")
  [ "$lines" -le 100 ] || echo "... and $((lines - 100)) lines more"
}
# Standard input with each byte that is not printable escaped: <CR>, <TAB>,
# <x1B>, each byte of an invisible character or of one that is not UTF-8
# apart; a line feed still ends a line, and UTF-8 text shows as text. Not the
# backslash escapes, which every path in a list would resemble. (Without
# python3, cat -v's notation.)
escaped() {
  if ! command -v python3 >/dev/null; then cat -v; return; fi
  python3 -c '
import sys
out = []
for c in sys.stdin.buffer.read().decode("utf-8", "surrogateescape"):
    if c == "\n" or c.isprintable():
        out.append(c)
    elif c in "\r\t":
        out.append({"\r": "<CR>", "\t": "<TAB>"}[c])
    else:
        out.extend("<x%02X>" % b for b in c.encode("utf-8", "surrogateescape"))
sys.stdout.buffer.write("".join(out).encode("utf-8", "surrogateescape"))'
}

problems=0
report() { echo "FAIL $name: $*"; problems=1; }
stale=()     # the expectations the run contradicts: stdout, exit, list
blocked=''   # why the run may not renew them
want_code=$(tr -d ' \r\n' <"$expected_exit")
[ "$code" = 100 ] && blocked="its command's own check failed"
if [ "$code" != "$want_code" ]; then
  report "exit code $code, expected $want_code"
  stale+=(exit)
fi
if ! cmp -s actual.stdout "$expected_stdout"; then
  report "standard output differs:"
  show_difference "$expected_stdout" actual.stdout "$(basename "$(expected stdout)")" stdout
  stale+=(stdout)
fi
# Nothing may reach standard error but what wine prints of its own (qemu
# prints nothing).
if [ "$system" != windows ] && [ -s actual.stderr ]; then
  report "standard error is not empty:"; head -20 actual.stderr
  blocked="$blocked${blocked:+, and }it wrote to standard error"
fi
if [ -e "$case_dir/expected.oxl" ]; then
  if [ ! -e out.oxl ]; then report "no out.oxl"; stale+=(list)
  elif ! cmp -s out.oxl "$case_dir/expected.oxl"; then
    report "out.oxl differs:"
    show_difference "$case_dir/expected.oxl" out.oxl expected.oxl out.oxl
    stale+=(list)
  fi
elif [ -e "$case_dir/before.oxl" ]; then
  cmp -s out.oxl "$case_dir/before.oxl" || { report "the old out.oxl was not left untouched"; stale+=(list); }
else
  [ -e out.oxl ] && { report "out.oxl exists but the case expects none"; stale+=(list); }
fi
if [ -e "$case_dir/in.xml" ] && ! cmp -s in.xml "$case_dir/in.xml"; then
  report "in.xml was changed"
  blocked="$blocked${blocked:+, and }it changed in.xml"
fi
# Under wine, a failing case also shows what wine or cmd said there: a
# program that never started leaves its reason nowhere else.
if [ "$system" = windows ] && [ "$problems" = 1 ] && [ -s actual.stderr ]; then
  echo "standard error (not compared under wine):"; head -20 actual.stderr
fi
# Renewal. KIND (stdout, exit) from the file that holds what the run gave.
renew() {
  local common=expected.$1 own=expected.$1.windows
  if [ "$system" = windows ] && [ -e "$case_dir/$own" ]; then
    cp "$2" "$case_dir/$own"; echo "RENEWED $name: $own"
  elif [ "$system" != windows ] || [ -e "$case_dir/windows-only" ]; then
    cp "$2" "$case_dir/$common"; echo "RENEWED $name: $common"
  else
    cp "$2" "$case_dir/$own"; echo "RENEWED $name: wrote $own, since the run differs from $common (left as it is)"
  fi
}
renew_list() {
  if [ "$system" = windows ] && [ ! -e "$case_dir/windows-only" ]; then
    echo "NOT RENEWED $name: out.oxl, which must be the same on every system; a native run renews it"
  elif [ -e out.oxl ]; then
    cp out.oxl "$case_dir/expected.oxl"; echo "RENEWED $name: expected.oxl"
  elif [ ! -e "$case_dir/before.oxl" ]; then
    rm "$case_dir/expected.oxl"; echo "RENEWED $name: removed expected.oxl, since the run leaves no list"
  else
    echo "NOT RENEWED $name: the run removed the old out.oxl, which no expected file can say"
  fi
}
renewing=false
[ "${OSTREL_UPDATE:-}" = 1 ] && renewing=true
if $renewing && [ $problems != 0 ]; then
  if [ -n "$blocked" ]; then
    echo "NOT RENEWED $name: $blocked"
  else
    LC_ALL=C sed "s/^ostrel ${OSTREL_VERSION//./\\.}\$/ostrel @VERSION@/" actual.stdout >"$runner/renewed.stdout"
    echo "$code" >"$runner/renewed.exit"
    for kind in "${stale[@]}"; do
      case $kind in
        list) renew_list ;;
        *) renew "$kind" "$runner/renewed.$kind" ;;
      esac
    done
  fi
fi
# A .windows file that says what the common one says goes, renewed or not.
if $renewing && [ "$system" = windows ]; then
  for kind in stdout exit; do
    if [ -e "$case_dir/expected.$kind.windows" ] &&
       cmp -s "$case_dir/expected.$kind.windows" "$case_dir/expected.$kind"; then
      rm "$case_dir/expected.$kind.windows"
      echo "RENEWED $name: removed expected.$kind.windows, the same as expected.$kind"
    fi
  done
fi
[ $problems = 0 ] || exit 1
echo "PASS $name"
