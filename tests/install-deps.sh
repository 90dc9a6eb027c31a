#!/usr/bin/env bash
# Installs what building ostrel, or running all of its tests, needs:
#   bash tests/install-deps.sh build   CMake and a compiler (the README's "Try it")
#   bash tests/install-deps.sh test    everything every suite of tests/run_all.sh uses
# The needs and their packages are listed in tests/lib.sh. Only what is
# missing is installed; when everything is there, apt-get is not run. It
# installs with apt-get, as root or through sudo; without either it prints the
# apt-get line to run as root and exits 1. On a system without apt-get it
# names what is missing and exits 1, or goes on when nothing is.
set -euo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
case ${1:-} in
  build) groups=(build) ;;
  test) groups=(all) ;;
  *) echo "usage: install-deps.sh build|test" >&2; exit 2 ;;
esac
purpose=$1

missing=$(needs_missing "${groups[@]}")
if [ -z "$missing" ]; then
  echo "install-deps.sh: everything that $purpose needs is installed."
  exit 0
fi
mapfile -t packages < <(cut -f1 <<<"$missing")

if ! command -v apt-get >/dev/null; then
  echo "install-deps.sh: $purpose needs these, which are missing (Debian's package in brackets):"
  awk -F '\t' '{ print "  " $2 " (" $1 ")" }' <<<"$missing"
  exit 1
fi

as_root=()
if [ "$(id -u)" != 0 ]; then
  if command -v sudo >/dev/null && sudo -v; then
    as_root=(sudo)
  else
    echo "install-deps.sh: $purpose needs packages that are not installed, and installing them needs root."
    echo "Run this as root, then this command again:"
    echo "  apt-get update && apt-get install -y ${packages[*]}"
    exit 1
  fi
fi
echo "install-deps.sh: installing ${packages[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${packages[@]}"

still=$(lacking "${groups[@]}")
if [ -n "$still" ]; then
  echo "install-deps.sh: still missing after apt-get: $still"
  exit 1
fi
