#!/usr/bin/env bash
# Checks that the release packages in dist/ can be rebuilt bit for bit: the
# commit they were built from is cloned into a folder whose name has a space,
# on another file system where /dev/shm offers one, with core.autocrlf=true
# (Git for Windows' default, which .gitattributes must overrule for every
# text file), and packaged again with
# packaging/build.sh, later, under another umask and time zone, and with
# everything that build.sh must not let in:
#   - a build-release/ left configured by hand, with the sanitizer on;
#   - the compiler, flags and archiver options of the environment (CC and CXX
#     naming clang, CFLAGS ..., a random build ID, GZIP, TAR_OPTIONS, ZIPOPT,
#     a CMake generator, the DEB_* variables, LIBRARY_PATH);
#   - a folder in front of PATH whose compilers, linker, gzip and tar fail;
#   - a HOME whose ~/.rpmmacros switches the .rpm's payload to zstd.
# The rebuild's ostrel-VERSION.buildinfo must be dist/'s, so that a different
# toolchain is named as the cause, and then its SHA256SUMS dist/SHA256SUMS.
# Run after packaging/build.sh.
# Without git, or outside a git checkout, the check is skipped with the reason
# (cannot_run, tests/lib.sh); so it is when the working tree has changes that
# are not committed, since a clone would build the commit without them.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=tests/lib.sh
source tests/lib.sh
root=$PWD

[ -f dist/SHA256SUMS ] || { echo "FAIL no dist/SHA256SUMS: run packaging/build.sh first"; exit 1; }
skip() { cannot_run "rebuilding the packages from a clone ($1)"; exit; }
command -v git >/dev/null || skip "git is not installed"
[ -e .git ] || skip "no .git here, so nothing to clone"
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  skip "the working tree has changes that are not committed"
commit=$(git rev-parse HEAD)

# A file system of another kind lists a folder's files in another order.
base=${TMPDIR:-/tmp}
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -gt 65536 ]; then
  base=/dev/shm
fi
scratch=$(mktemp -d "$base/ostrel-rebuild.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
clone="$scratch/second build/ostrel"
if ! { git clone --quiet --no-hardlinks --config core.autocrlf=true "$root" "$clone" &&
        git -C "$clone" checkout --quiet --detach "$commit"; }; then
  echo "FAIL cannot clone $commit into '$clone'"
  exit 1
fi

# What build.sh must ignore: a folder configured before, with a cache that
# would keep the sanitizer; tools that fail if they are used; a user's rpm
# macros.
cmake -S "$clone" -B "$clone/build-release" -DOSTREL_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null ||
  { echo "FAIL cannot configure '$clone/build-release' with the sanitizer"; exit 1; }
mkdir "$scratch/bin" "$scratch/home"
for tool in cc c++ gcc g++ x86_64-linux-gnu-g++ aarch64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix ld as gzip tar; do
  printf '#!/bin/sh\necho "%s from the caller'"'"'s PATH was used" >&2\nexit 1\n' "$tool" >"$scratch/bin/$tool"
  chmod +x "$scratch/bin/$tool"
done
echo '%_binary_payload w19.zstdio' >"$scratch/home/.rpmmacros"

echo "== rebuilding $commit in '$clone'"
if ! (cd "$clone" && umask 077 &&
      export TZ=XST-5:45 HOME="$scratch/home" PATH="$scratch/bin:$PATH" CC=clang CXX=clang++ CFLAGS=-O0 \
        CXXFLAGS="-O0 -g3" CPPFLAGS=-DREBUILD LDFLAGS=-Wl,--build-id=uuid LIBRARY_PATH="$scratch/bin" \
        DEB_BUILD_OPTIONS=noopt DEB_CXXFLAGS_APPEND=-fno-inline GZIP=-1 TAR_OPTIONS=--owner=1000 ZIPOPT=-0 \
        CMAKE_GENERATOR="Unix Makefiles" &&
      bash packaging/build.sh) >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "FAIL the rebuild in '$clone' failed"
  exit 1
fi
buildinfo=$(cd dist && ls -- *.buildinfo)
if ! cmp -s "dist/$buildinfo" "$clone/dist/$buildinfo"; then
  echo "FAIL the rebuild in '$clone' used another toolchain or commit ($buildinfo differs):"
  diff "dist/$buildinfo" "$clone/dist/$buildinfo"
  exit 1
fi
if cmp -s dist/SHA256SUMS "$clone/dist/SHA256SUMS"; then
  echo "PASS a second build in '$clone' gives the same SHA256SUMS"
  exit 0
fi
echo "FAIL a second build in '$clone', with the same toolchain, gives other packages:"
diff dist/SHA256SUMS "$clone/dist/SHA256SUMS"
# Kept for a closer look, with diffoscope for one (Debian: diffoscope).
kept=$root/build-rebuild
rm -rf "$kept" && mv "$clone/dist" "$kept"
echo "The second build's packages are in $kept."
exit 1
