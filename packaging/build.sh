#!/usr/bin/env bash
# Builds the release packages into dist/:
#   ostrel-VERSION-win64.zip              ostrel.exe, README and LICENSE in one folder
#   ostrel-VERSION-linux-x86_64.tar.gz    the installed layout: bin/, share/
#   ostrel_VERSION_amd64.deb
#   SHA256SUMS                            over the three
# Needs CMake 3.19 or later, g++, g++-mingw-w64-x86-64-posix, dpkg-dev and file
# (dpkg-shlibdeps and file find the .deb's dependencies).
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh

# package BUILD_FOLDER CPACK_GENERATORS CMAKE_OPTIONS...: a Release build of
# the program alone, packed, the packages moved to dist/.
package() {
  local dir=$1 generators=$2
  shift 2
  echo "== $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir"
  rm -rf "$dir/packages"
  cpack --config "$dir/CPackConfig.cmake" -G "$generators" -B "$dir/packages"
  find "$dir/packages" -maxdepth 1 -type f -exec mv -t dist {} +
}

rm -rf dist
mkdir dist
# Debian's own build flags, hardening included: fortified calls, a stack
# protector, relocations read-only and bound at start.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
package build-release "TGZ;DEB" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
# The zip's folder holds ostrel.exe beside the README and the licence.
package build-release-windows ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_INSTALL_BINDIR=. -DCMAKE_INSTALL_DOCDIR=.
(cd dist && sha256sum -- * >SHA256SUMS)
ls -l dist
