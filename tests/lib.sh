# Sourced by the build, test and packaging scripts, for the rules they share.

# Builds run one job per core.
jobs=$(nproc 2>/dev/null || echo 2)
# With CI=true a warning in ostrel's own sources is an error
# (cmake/warnings.cmake, -DOSTREL_WERROR=$werror); a user's newer compiler
# may warn about something new, and that must not break their build.
werror=OFF
[ "${CI:-}" = true ] && werror=ON

# Build folders get Ninja when it is installed, through CMAKE_GENERATOR, which
# CMake reads only when it creates a build folder: a folder configured before,
# by the README's "Try it" command for one, keeps the generator it was made with.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

# A check whose tools or rights are missing here is skipped, with its reason;
# with CI=true, where everything it needs is installed, it fails instead.
#   cannot_run REASON   prints SKIPPED or FAIL with the reason; returns 0 for a
#                       skip, 1 for a failure
cannot_run() {
  if [ "${CI:-}" = true ]; then
    echo "FAIL: $1 (CI=true needs it)"
    return 1
  fi
  echo "SKIPPED: $1"
}
