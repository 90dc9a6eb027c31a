#!/usr/bin/env bash
# Builds ostrel and runs every test suite, each in a build folder of its own:
#   build/            the native suite: unit tests, golden cases, the huge tier
#   build-sanitize/   the same under AddressSanitizer and UndefinedBehaviorSanitizer
#   static checks     tests/static_checks.sh (build-clang*/)
#   build-windows/    the Windows build and its suite under wine
#   build-aarch64/    the static aarch64 Linux build and its suite under qemu
#   packages          packaging/build.sh, then tests/check_packages.sh and
#                     tests/check_reproducible.sh
#   build-fuzz/       a short fuzzing session (fuzz/run.sh)
# Its first needs (CMake, a compiler, GoogleTest, python3 and its lxml) are
# checked before anything is built. A suite whose tools are missing, and the
# huge tier on a machine too small for it, is skipped with the reason, and the
# run ends with one line for each suite it did not run; with CI=true a skip is
# a failure.
# OSTREL_SKIP_HUGE=1 leaves the huge tier out on purpose. The tools are listed
# in tests/lib.sh; tests/install-deps.sh test installs them.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh

first_needs=$(lacking build tests)
if [ -n "$first_needs" ]; then
  echo "The tests need these, which are not installed: $first_needs."
  echo "To install them, and what the other suites use: bash tests/install-deps.sh test"
  exit 1
fi

# The sample cases read OSTREL_SAMPLES when it is set, also in a build folder
# that was configured before without it.
samples=()
[ -n "${OSTREL_SAMPLES:-}" ] && samples=("-DOSTREL_SAMPLES=$OSTREL_SAMPLES")

not_run=()          # one line for each suite not run: what, and why
tools_missing=false # whether tests/install-deps.sh would bring what they lack
# skip_suite WHAT WHY: a suite that cannot run here; with CI=true the run fails.
skip_suite() {
  cannot_run "$1 ($2)" || exit 1
  not_run+=("$1: $2")
}
# lacks WHAT GROUP...: true, after skipping WHAT, when the groups of needs
# (tests/lib.sh) lack a tool here.
lacks() {
  local what=$1 lack
  shift
  lack=$(lacking "$@")
  [ -n "$lack" ] || return 1
  tools_missing=true
  skip_suite "$what" "needs $lack"
}
# partly WHAT GROUP...: a suite that runs without some of its tools, doing
# what it can and saying what it skips; noted when the groups lack a tool.
partly() {
  local what=$1 lack
  shift
  lack=$(lacking "$@")
  [ -z "$lack" ] || { tools_missing=true; not_run+=("$what, wholly or in part: needs $lack"); }
}

ctest_options=()
run_suite() { # build folder, cmake options...
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" "${samples[@]}" "$@" -DOSTREL_WERROR="$werror" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "${ctest_options[@]}"
}

# The huge tier runs in the native suite, with its scratch files in build/.
mkdir -p build
if [ "${OSTREL_SKIP_HUGE:-}" = 1 ]; then
  not_run+=("the huge tier: left out on purpose (OSTREL_SKIP_HUGE=1)")
  ctest_options=(-LE huge)
elif ! shortfall=$(bash tests/huge/run_huge.sh --check build); then
  skip_suite "the huge tier" "$shortfall"
  ctest_options=(-LE huge)
fi
partly "the golden cases" fuse
run_suite build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
ctest_options=()
run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DBUILD_TESTING=ON

# Clang's warnings, clang-tidy and cppcheck over src/, for both backends.
partly "the static checks" static
bash tests/static_checks.sh

if ! lacks "the Windows build and its tests under wine" windows; then
  run_suite build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
fi
# The aarch64 Linux program, static as released: unit tests and golden cases
# under qemu's user mode.
if ! lacks "the aarch64 build and its tests under qemu" arm64; then
  run_suite build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
fi
# The release packages, made as for a release and checked as a user meets
# them: unpacked, run, installed and removed; then made again from a clone,
# to the same bytes.
if ! lacks "the release packages" packages; then
  echo "== packages"
  partly "the checks of the packages" package-checks
  bash packaging/build.sh
  bash tests/check_packages.sh
  bash tests/check_reproducible.sh
fi
# The fuzz targets: replay their corpus and the golden inputs, then fuzz each
# briefly (OSTREL_FUZZ_SECONDS per target).
if ! lacks "the fuzz targets" fuzz; then
  echo "== build-fuzz"
  bash fuzz/run.sh "${OSTREL_FUZZ_SECONDS:-60}"
fi

if [ ${#not_run[@]} = 0 ]; then
  echo "All test suites passed."
  exit 0
fi
echo "The suites that ran passed. Not run here:"
printf '  %s\n' "${not_run[@]}"
if $tools_missing && [ "${CI:-}" != true ]; then
  echo "To install what they need: bash tests/install-deps.sh test"
fi
