#!/usr/bin/env bash
# Builds ostrel and runs every test: the native build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the static checks of the
# sources (tests/static_checks.sh), the Windows build under wine
# when mingw-w64 and wine are installed, the release packages when Debian's
# packaging tools are too, and a short fuzzing session when clang and its
# fuzzer runtime are (with CI=true their absence fails).
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
# The sample cases read OSTREL_SAMPLES when it is set, also in a build folder
# that was configured before without it.
samples=()
[ -n "${OSTREL_SAMPLES:-}" ] && samples=("-DOSTREL_SAMPLES=$OSTREL_SAMPLES")

run_suite() { # build folder, cmake options...
  local dir=$1; shift
  echo "== $dir"
  cmake -S . -B "$dir" "${samples[@]}" "$@" -DOSTREL_WERROR="$werror" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

skipped() { # what, the packages it needs
  cannot_run "$1 ($2 not installed)" || exit 1
}

run_suite build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
run_suite build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_SANITIZE=ON -DBUILD_TESTING=ON
# Clang's warnings, clang-tidy and cppcheck over src/, for both backends.
bash tests/static_checks.sh

if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v wine >/dev/null; then
  run_suite build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
else
  skipped "the Windows build and its tests under wine" "g++-mingw-w64-x86-64-posix or wine is"
fi
# The release packages, made as for a release and checked as a user meets
# them: unpacked, run, installed and removed; then made again from a clone,
# to the same bytes.
if command -v x86_64-w64-mingw32-g++-posix >/dev/null && command -v dpkg-shlibdeps >/dev/null && command -v file >/dev/null &&
    command -v strip-nondeterminism >/dev/null; then
  echo "== packages"
  bash packaging/build.sh
  bash tests/check_packages.sh
  bash tests/check_reproducible.sh
else
  skipped "the release packages" "g++-mingw-w64-x86-64-posix, dpkg-dev, file or strip-nondeterminism is"
fi
# The fuzz targets: replay their corpus and the golden inputs, then fuzz each
# briefly (OSTREL_FUZZ_SECONDS per target).
if command -v clang++ >/dev/null && ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "== build-fuzz"
  bash fuzz/run.sh "${OSTREL_FUZZ_SECONDS:-60}"
else
  skipped "the fuzz targets" "clang or libclang-rt-14-dev is"
fi
echo "All test suites passed."
