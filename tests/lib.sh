# shellcheck shell=bash
# Sourced by the build, test and packaging scripts, for the rules they share.

# Builds run one job per core.
# shellcheck disable=SC2034 # jobs and werror are for the scripts that source this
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

# What each part of the build and of the tests needs, one need a line:
#   GROUP  CHECK  PACKAGE  WHAT
# CHECK is a command on PATH, or an absolute path (a glob) that must exist;
# PACKAGE is the Debian and Ubuntu package that brings it; WHAT names it for
# a person. The groups:
#   build           the program alone, as the README's "Try it" builds it
#   tests           the native suite: GoogleTest, python3 for the cases,
#                   lxml for the property check and valgrind for the
#                   hostile shapes' instruction counts
#   ninja           quicker builds, used when it is there
#   windows         the Windows build and its suite under wine
#   static          tests/static_checks.sh
#   packages        packaging/build.sh
#   package-checks  tests/check_packages.sh and check_reproducible.sh (osslsigncode
#                   and openssl sign with a throwaway certificate, jsonschema and
#                   PyYAML check the manifests)
#   fuzz            fuzz/run.sh
#   fuse            the case of a file system whose close fails
#   arm64           the aarch64 build and its suite under qemu
# tests/install-deps.sh installs them; the scripts check theirs first.
ostrel_needs='
build          cmake                          cmake                      CMake
build          c++                            g++                        a C++17 compiler
build          make                           make                       make
tests          /usr/include/gtest/gtest.h     libgtest-dev               GoogleTest
tests          /usr/bin/python3               python3                    python3
tests          /usr/lib/python3/dist-packages/lxml/etree.*.so python3-lxml lxml
tests          valgrind                       valgrind                   valgrind
ninja          ninja                          ninja-build                Ninja
windows        x86_64-w64-mingw32-g++-posix   g++-mingw-w64-x86-64-posix mingw-w64
windows        wine                           wine                       wine
windows        /usr/lib/wine/wine64           wine64                     64-bit wine
windows        /usr/src/googletest/CMakeLists.txt googletest             the GoogleTest sources
static         clang++                        clang                      Clang
static         clang-tidy                     clang-tidy                 clang-tidy
static         cppcheck                       cppcheck                   cppcheck
static         x86_64-w64-mingw32-g++-posix   g++-mingw-w64-x86-64-posix mingw-w64
static         /usr/bin/python3               python3                    python3
static         shellcheck                     shellcheck                 shellcheck
packages       git                            git                        git
packages       ninja                          ninja-build                Ninja
packages       x86_64-linux-gnu-g++           g++                        the x86_64 compiler
packages       x86_64-w64-mingw32-g++-posix   g++-mingw-w64-x86-64-posix mingw-w64
packages       dpkg-buildflags                dpkg-dev                   dpkg-buildflags and dpkg-shlibdeps
packages       file                           file                       file
packages       strip-nondeterminism           strip-nondeterminism       strip-nondeterminism
packages       aarch64-linux-gnu-g++          g++-aarch64-linux-gnu      the aarch64 cross compiler
packages       rpmbuild                       rpm                        rpmbuild
packages       wixl                           wixl                       wixl
packages       msibuild                       msitools                   msibuild
package-checks lintian                        lintian                    lintian
package-checks man                            man-db                     man
package-checks wine                           wine                       wine
package-checks /usr/lib/wine/wine64           wine64                     64-bit wine
package-checks qemu-aarch64-static            qemu-user-static           qemu-aarch64-static
package-checks rpm                            rpm                        rpm
package-checks rpmlint                        rpmlint                    rpmlint
package-checks readelf                        binutils                   readelf and objdump
package-checks aarch64-linux-gnu-objdump      binutils-aarch64-linux-gnu objdump for aarch64
package-checks x86_64-w64-mingw32-objdump     binutils-mingw-w64-x86-64  objdump for Windows programs
package-checks cpio                           cpio                       cpio
package-checks zypper                         zypper                     zypper
package-checks dnf                            dnf                        dnf
package-checks msiinfo                        msitools                   msiinfo
package-checks osslsigncode                   osslsigncode               osslsigncode
package-checks openssl                        openssl                    openssl
package-checks /usr/lib/python3/dist-packages/jsonschema/__init__.py python3-jsonschema jsonschema
package-checks /usr/lib/python3/dist-packages/yaml/__init__.py python3-yaml PyYAML
fuzz           clang++                        clang                      Clang
fuzz           /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a libclang-rt-14-dev libFuzzer
fuse           /usr/lib/python3/dist-packages/fusepy.py python3-fusepy  fusepy
arm64          aarch64-linux-gnu-g++          g++-aarch64-linux-gnu      the aarch64 cross compiler
arm64          qemu-aarch64-static            qemu-user-static           qemu-aarch64-static
arm64          /usr/src/googletest/CMakeLists.txt googletest             the GoogleTest sources
'

# needs_missing GROUP... (or all): the needs of those groups that this system
# lacks, one "PACKAGE<tab>WHAT" a line, each package once.
needs_missing() {
  local group check package what seen=" "
  while read -r group check package what; do
    [ -n "$group" ] || continue
    [ "$1" = all ] || [[ " $* " == *" $group "* ]] || continue
    case $check in
      /*) compgen -G "$check" >/dev/null && continue ;;
      *) command -v "$check" >/dev/null && continue ;;
    esac
    [[ $seen == *" $package "* ]] && continue
    seen+="$package "
    printf '%s\t%s\n' "$package" "$what"
  done <<<"$ostrel_needs"
}

# lacking GROUP...: "" when the groups have everything, else what they lack,
# for a message: "CMake (cmake), GoogleTest (libgtest-dev)".
lacking() {
  needs_missing "$@" | awk -F '\t' '{ printf "%s%s (%s)", (NR > 1 ? ", " : ""), $2, $1 }'
}
