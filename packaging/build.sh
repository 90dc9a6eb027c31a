#!/usr/bin/env bash
# Builds the release packages into dist/:
#   ostrel-VERSION-win64.zip              ostrel.exe, README and LICENSE in one folder
#   ostrel-VERSION-linux-x86_64.tar.gz    the installed layout: bin/, share/
#   ostrel-VERSION-linux-aarch64.tar.gz   the same for 64-bit ARM
#   ostrel_VERSION_amd64.deb
#   ostrel-VERSION-1.x86_64.rpm
#   SHA256SUMS                            over the five
# The Linux programs are linked -static-pie: they need no file of the system
# they run on, whatever its C library, and keep address randomisation.
# Needs CMake 3.19 or later, g++, g++-aarch64-linux-gnu,
# g++-mingw-w64-x86-64-posix, dpkg-dev and file (dpkg-shlibdeps and file find
# the .deb's dependencies), rpm (rpmbuild), strip-nondeterminism and git
# (tests/lib.sh, groups build and packages); it checks them first. Without git
# history it stops, since the packages would carry the time of the build and
# could not match a release's, unless SOURCE_DATE_EPOCH is set.
#
# The same commit gives the same dist/, byte for byte, wherever and whenever it
# is built with the same toolchain (HACKING.md, "Reproducible releases";
# tests/check_reproducible.sh checks it):
#   - every time stamp in the packages is the last commit's (SOURCE_DATE_EPOCH,
#     unless already set): CPack gives it to every member of the zip, the
#     tarball and the .deb, and the .deb's changelog is dated with it;
#   - modes do not depend on the caller's umask, the zip's dates on the time
#     zone, nor the order of SHA256SUMS on the locale;
#   - the binaries carry no build path and ostrel.exe no link time
#     (CMakeLists.txt);
#   - the compiler and linker flags are this script's alone: CMake would add
#     CFLAGS, CXXFLAGS, CPPFLAGS and LDFLAGS from the environment, and
#     dpkg-buildflags the DEB_*FLAGS_* variables and DEB_BUILD_OPTIONS, so
#     these are cleared, with a word about each one that was set;
#   - rpmbuild is told to date the .rpm by SOURCE_DATE_EPOCH too
#     (packaging/cpack.cmake);
#   - nothing in a package depends on the file system it was built on (see
#     tidy_packages below).
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
umask 022
# C.UTF-8, not C: CPack cannot pack the files of a build folder whose path is
# not ASCII in the C locale.
export LC_ALL=C.UTF-8
# A zip keeps its members' times as DOS dates, which are local time.
export TZ=UTC

lack=$(lacking build packages)
if [ -n "$lack" ]; then
  echo "build.sh needs these, which are not installed: $lack."
  echo "To install them: bash tests/install-deps.sh test"
  exit 1
fi
cmake_version=$(cmake --version | sed -n '1s/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
if [ "$(printf '%s\n3.19\n' "$cmake_version" | sort -V | head -n 1)" != 3.19 ]; then
  echo "build.sh needs CMake 3.19 or later; this is $cmake_version."
  exit 1
fi
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  if ! { [ -e .git ] && SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null) && [ -n "$SOURCE_DATE_EPOCH" ]; }; then
    echo "build.sh: no git history here, so the packages would carry the time of this build"
    echo "and could not match a release's. Build from a git clone, or set SOURCE_DATE_EPOCH"
    echo "(seconds since 1970) to date them on purpose."
    exit 1
  fi
  export SOURCE_DATE_EPOCH
fi

for variable in CFLAGS CXXFLAGS CPPFLAGS LDFLAGS DEB_BUILD_OPTIONS $(compgen -v DEB_ | grep -E '^DEB_[A-Z]+_(SET|STRIP|APPEND|PREPEND)$|^DEB_[A-Z]+_MAINT_'); do
  if [ -n "${!variable+set}" ]; then
    echo "Ignoring $variable=${!variable} from the environment: a release is built with the flags of packaging/build.sh alone."
    unset "$variable"
  fi
done

# pack BUILD_FOLDER CPACK_GENERATORS PACKAGES_FOLDER: the build packed in
# PACKAGES_FOLDER, the packages moved to dist/.
pack() {
  rm -rf "$3"
  cpack --config "$1/CPackConfig.cmake" -G "$2" -B "$3"
  find "$3" -maxdepth 1 -type f -exec mv -t dist {} +
}

# package BUILD_FOLDER CPACK_GENERATORS CMAKE_OPTIONS...: a Release build of
# the program alone, packed.
package() {
  local dir=$1 generators=$2
  shift 2
  echo "== $dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  pack "$dir" "$generators" "$dir/packages"
}

# linux_package BUILD_FOLDER DEBIAN_ARCHITECTURE CPACK_GENERATORS CMAKE_OPTIONS...:
# a static Linux program with Debian's build flags for that architecture,
# hardening included: fortified calls, a stack protector, relocations
# read-only and bound at start.
linux_package() {
  local dir=$1 architecture=$2 generators=$3
  shift 3
  flags() { DEB_HOST_ARCH=$architecture dpkg-buildflags --get "$1"; }
  package "$dir" "$generators" -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS) -static-pie" "$@"
}

# CPack adds the members of the tarball and of the zip in the order in which
# the file system lists the staged files (ext4 orders them by a hash seeded
# per file system), and the .deb's Installed-Size counts each folder at the
# size its file system gives it (4 KiB on ext4, less elsewhere). Debian's
# tools put the packages in dist/ right:
#   tar.gz  repacked by GNU tar, members in name order, owned by root
#   zip     strip-nondeterminism: members in name order, times and modes fixed
#   .deb    Installed-Size counted as dpkg-gencontrol counts it (each file in
#           KiB rounded up, each folder 1), then repacked by dpkg-deb
tidy_packages() {
  local package tree size
  for package in dist/*.tar.gz; do
    tree=$(mktemp -d)
    tar -xzf "$package" -C "$tree"
    (cd "$tree" && tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=root:0 --group=root:0 \
       --format=gnu -cf - -- *) | gzip -9n >"$package"
    rm -rf "$tree"
  done
  strip-nondeterminism --type zip --timestamp "$SOURCE_DATE_EPOCH" dist/*.zip
  for package in dist/*.deb; do
    tree=$(mktemp -d)
    dpkg-deb --raw-extract "$package" "$tree"
    size=$(find "$tree" -mindepth 1 -path "$tree/DEBIAN" -prune -o \( -type f -o -type l \) -printf 'file %s\n' \
             -o -printf 'folder\n' | awk '{ kib += $1 == "file" ? int(($2 + 1023) / 1024) : 1 } END { print kib }')
    sed -i "s/^Installed-Size: .*/Installed-Size: $size/" "$tree/DEBIAN/control"
    chmod 0755 "$tree" # the package's ./, which mktemp made 0700
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$tree" "$package" >/dev/null
    rm -rf "$tree"
  done
}

rm -rf dist
mkdir dist
# Debian's build flags with all its hardening. Not its path maps: they go
# unquoted into the flags, which breaks a build in a folder whose name has a
# space, and CMakeLists.txt maps the source folder for Release anyway.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
linux_package build-release amd64 "TGZ;DEB"
# CPack's RPM generator refuses a packages folder whose path has a space, so
# the .rpm is staged and built in a scratch folder of its own.
rpm_scratch=$(mktemp -d /tmp/ostrel-rpm.XXXXXX)
trap 'rm -rf "$rpm_scratch"' EXIT
pack build-release RPM "$rpm_scratch"
linux_package build-release-aarch64 arm64 TGZ -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The zip's folder holds ostrel.exe beside the README and the licence.
package build-release-windows ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_INSTALL_BINDIR=. -DCMAKE_INSTALL_DOCDIR=.
tidy_packages
(cd dist && sha256sum -- * >SHA256SUMS)
ls -l dist
