#!/usr/bin/env bash
# Checks that the release packages in dist/ can be rebuilt bit for bit: the
# commit they were built from is cloned into a folder whose name has a space,
# on another file system where /dev/shm offers one, and packaged again with
# packaging/build.sh, later, under another umask and time zone, and with
# compiler and linker flags in the environment that build.sh must ignore (a
# random build ID among them). Its SHA256SUMS must be dist/SHA256SUMS. Run
# after packaging/build.sh.
# Without git, or outside a git checkout, the check is skipped with the reason
# (cannot_run, tests/lib.sh); so it is when the working tree has changes that
# are not committed, since a clone would build the commit without them.
set -uo pipefail
cd "$(dirname "$0")/.."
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
git clone --quiet --no-hardlinks "$root" "$clone" && git -C "$clone" checkout --quiet --detach "$commit" ||
  { echo "FAIL cannot clone $commit into '$clone'"; exit 1; }

echo "== rebuilding $commit in '$clone'"
if ! (cd "$clone" && umask 077 && export TZ=XST-5:45 CFLAGS=-O0 CXXFLAGS="-O0 -g3" CPPFLAGS=-DREBUILD \
      LDFLAGS=-Wl,--build-id=uuid DEB_BUILD_OPTIONS=noopt DEB_CXXFLAGS_APPEND=-fno-inline &&
      bash packaging/build.sh) >"$scratch/build.log" 2>&1; then
  cat "$scratch/build.log"
  echo "FAIL the rebuild in '$clone' failed"
  exit 1
fi
if cmp -s dist/SHA256SUMS "$clone/dist/SHA256SUMS"; then
  echo "PASS a second build in '$clone' gives the same SHA256SUMS"
  exit 0
fi
echo "FAIL a second build in '$clone' gives other packages:"
diff dist/SHA256SUMS "$clone/dist/SHA256SUMS"
# Kept for a closer look, with diffoscope for one (Debian: diffoscope).
kept=$root/build-rebuild
rm -rf "$kept" && mv "$clone/dist" "$kept"
echo "The second build's packages are in $kept."
exit 1
