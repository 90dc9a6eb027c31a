#!/usr/bin/env bash
# Runs one golden case against a built ostrel and checks everything it leaves.
#   run_case.sh CASE_DIR BINARY
# Environment: OSTREL_EXEC_PREFIX (e.g. "wine" for ostrel.exe, qemu-aarch64-static
# for the aarch64 program), OSTREL_SYSTEM
# ("windows" picks expected.*.windows files where a case has them; a command
# sees it as "native" or "windows"), OSTREL_SAMPLES (the folder of real LTFS
# indexes), OSTREL_SANITIZE (ON/1 in a sanitizer build), OSTREL_VERSION (the
# version the banner prints; CTest passes the project's, and without it the
# one in CMakeLists.txt is taken).
#
# A case folder holds:
#   expected.stdout, expected.exit   required: the run's standard output and code;
#                                    @VERSION@ in expected.stdout stands for the
#                                    version, so a release changes no case
#   in.xml                           the input; it must be unchanged afterwards
#   cmd                              the command, a bash line run in a scratch
#                                    copy of the folder (default: "$OSTREL" in.xml out.oxl)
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

problems=0
report() { echo "FAIL $name: $*"; problems=1; }
want_code=$(tr -d ' \r\n' <"$expected_exit")
[ "$code" = "$want_code" ] || report "exit code $code, expected $want_code"
if ! cmp -s actual.stdout "$expected_stdout"; then
  report "standard output differs (expected, actual):"
  diff <(od -c "$expected_stdout") <(od -c actual.stdout) | head -40
fi
# Nothing may reach standard error but what wine prints of its own (qemu
# prints nothing).
if [ "$system" != windows ] && [ -s actual.stderr ]; then
  report "standard error is not empty:"; head -20 actual.stderr
fi
if [ -e "$case_dir/expected.oxl" ]; then
  if [ ! -e out.oxl ]; then report "no out.oxl"
  elif ! cmp -s out.oxl "$case_dir/expected.oxl"; then
    report "out.oxl differs (expected, actual):"
    diff <(od -c "$case_dir/expected.oxl") <(od -c out.oxl) | head -40
  fi
elif [ -e "$case_dir/before.oxl" ]; then
  cmp -s out.oxl "$case_dir/before.oxl" || report "the old out.oxl was not left untouched"
else
  [ -e out.oxl ] && report "out.oxl exists but the case expects none"
fi
if [ -e "$case_dir/in.xml" ] && ! cmp -s in.xml "$case_dir/in.xml"; then
  report "in.xml was changed"
fi
[ $problems = 0 ] || exit 1
echo "PASS $name"
