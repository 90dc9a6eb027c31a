#!/usr/bin/env bash
# Static checks of ostrel's sources (src/), both backends:
#   Clang       builds the program natively (build-clang/) and compiles it for
#               64-bit Windows (build-clang-windows/, nothing linked) with the
#               strict warnings of cmake/warnings.cmake; the GCC builds are
#               run_all.sh's own suites
#   clang-tidy  the checks of .clang-tidy, over the POSIX backend with the
#               native build's compile commands and over the Win32 backend
#               with the Windows ones, so each file is read as each system
#               compiles it
#   cppcheck    warning, portability and performance checks, once with its
#               POSIX library and once with its Windows one
#   ShellCheck  every shell script of the project: the *.sh files, .ci/run,
#               and the golden cases' cmd, setup and teardown files, with the
#               settings of .shellcheckrc
#   layers      every #include under src/ against the layers of the sources
#               (tests/check_layers.py)
# The files are those under src/ that each Clang build compiles, as its
# compile_commands.json lists them, so a file added to cmake/sources.cmake is
# checked without a change here.
# With CI=true warnings are errors and any finding fails the run; otherwise
# findings are printed and the run goes on. A tool that is missing is skipped
# with the reason, and fails the run when CI=true (cannot_run, tests/lib.sh).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
source tests/lib.sh

findings=() # which checks found something
cannot=0    # checks that could not run, under CI=true

# sources_of FOLDER: the files under src/ that FOLDER's build compiles, one a
# line, from its compile commands: the source list in CMake is the only one.
sources_of() {
  python3 - "$1/compile_commands.json" "$PWD/src/" <<'PYTHON'
import json, os, sys
commands, src = sys.argv[1], sys.argv[2]
with open(commands) as f:
    files = {os.path.normpath(os.path.join(c["directory"], c["file"])) for c in json.load(f)}
print("\n".join(sorted(f for f in files if f.startswith(src))))
PYTHON
}

# clang_build FOLDER CMAKE_OPTIONS...: the program alone, in Release, and the
# compile commands that clang-tidy reads. False when it does not build; its
# warnings count as a finding.
clang_build() {
  local dir=$1 output status
  shift
  echo "== $dir"
  output=$(cmake -S . -B "$dir" --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
             -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DOSTREL_WERROR=$werror "$@" 2>&1 >/dev/null &&
           cmake --build "$dir" -j "$jobs" 2>&1)
  status=$?
  echo "$output"
  grep -q 'warning:' <<<"$output" && findings+=("warnings in $dir")
  [ $status = 0 ] || { findings+=("$dir does not build"); return 1; }
}

# tidy FOLDER FILE...: clang-tidy with FOLDER's compile commands, one file per
# run (clang-tidy 14 given several files takes va_start in the second for an
# uninitialised va_list). Compiler warnings come out here too.
tidy() {
  local dir=$1 file output status
  shift
  echo "== clang-tidy, $dir"
  for file in "$@"; do
    output=$(clang-tidy -p "$dir" --quiet "$file" 2>&1)
    status=$?
    output=$(grep -v -e '^[0-9]* warnings\? generated\.$' -e '^[0-9]* warnings\? and [0-9]* errors\? generated\.$' <<<"$output")
    if [ $status != 0 ] || grep -q -e ': warning: ' -e ': error: ' <<<"$output"; then
      echo "$output"
      findings+=("clang-tidy on $file ($dir)")
    fi
  done
}

# The native side.
native_built=false
if ! command -v clang++ >/dev/null; then
  cannot_run "the Clang build, clang-tidy and cppcheck on the POSIX backend (clang is not installed)" || cannot=1
elif clang_build build-clang -DCMAKE_CXX_COMPILER=clang++; then
  native_built=true
fi

# The Windows side: clang compiles against the headers of Debian's mingw-w64 GCC.
windows_built=false
if ! command -v clang++ >/dev/null || ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cannot_run "the Clang compile for Windows, clang-tidy and cppcheck on the Win32 backend (clang or g++-mingw-w64-x86-64-posix is not installed)" || cannot=1
elif clang_build build-clang-windows -DCMAKE_TOOLCHAIN_FILE=cmake/clang-mingw-w64-x86_64.cmake; then
  windows_built=true
fi

# Each side's files, as its build compiles them; none for a side not configured.
posix_sources=()
win32_sources=()
[ -f build-clang/compile_commands.json ] && mapfile -t posix_sources < <(sources_of build-clang)
[ -f build-clang-windows/compile_commands.json ] && mapfile -t win32_sources < <(sources_of build-clang-windows)

if ! command -v clang-tidy >/dev/null; then
  cannot_run "clang-tidy (clang-tidy is not installed)" || cannot=1
else
  $native_built && tidy build-clang "${posix_sources[@]}"
  $windows_built && tidy build-clang-windows "${win32_sources[@]}"
fi

if ! command -v cppcheck >/dev/null; then
  cannot_run "cppcheck (cppcheck is not installed)" || cannot=1
else
  check() { # what, cppcheck options and files...
    local what=$1
    shift
    echo "== cppcheck, $what"
    cppcheck --enable=warning,portability,performance --inline-suppr --error-exitcode=1 \
      --std=c++17 --language=c++ --quiet -I src "$@" || findings+=("cppcheck, $what")
  }
  # Without a Clang build of a side there is no list of its files.
  [ ${#posix_sources[@]} -gt 0 ] && check POSIX --library=posix -U_WIN32 "${posix_sources[@]}"
  [ ${#win32_sources[@]} -gt 0 ] && check Windows --library=windows --platform=win64 -D_WIN32 "${win32_sources[@]}"
fi

# shell_scripts: every shell script, one a line: those git tracks, or those
# on disk outside the build folders where there is no git checkout.
shell_scripts() {
  local pattern='(\.sh|^\.ci/run|^tests/cases/[^/]+/(cmd|setup|teardown))$'
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files | grep -E "$pattern"
  else
    find . -path './build*' -prune -o -type f -print | sed 's|^\./||' | grep -E "$pattern"
  fi
}

if ! command -v shellcheck >/dev/null; then
  cannot_run "shellcheck (shellcheck is not installed)" || cannot=1
else
  echo "== shellcheck"
  mapfile -t scripts < <(shell_scripts)
  shellcheck "${scripts[@]}" || findings+=("shellcheck")
fi

echo "== layers"
python3 tests/check_layers.py || findings+=("includes against the layers")

if [ ${#findings[@]} -gt 0 ]; then
  printf 'Found: %s\n' "${findings[@]}"
  if [ "${CI:-}" = true ]; then
    echo "FAIL: the static checks found the above (CI=true)"
    exit 1
  fi
  echo "The static checks found the above; with CI=true they fail the run."
fi
[ $cannot = 0 ] || exit 1
echo "Static checks done."
