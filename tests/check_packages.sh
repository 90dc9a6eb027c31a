#!/usr/bin/env bash
# Checks the release packages that packaging/build.sh wrote to dist/, the way
# a user meets them: unpacked, installed and run on the example index.
#   tar.gz  its bin/ostrel, with no debug section, makes the reference list;
#           its manual page and README give every exit status the same meaning
#   zip     one folder; ostrel.exe carries the version that its banner prints,
#           a long-path-aware manifest and no debug section, and run under
#           wine from a folder named with a space and a non-ASCII letter it
#           writes the same list as the native program
#   .deb    its fields, lintian, then dpkg -i: ostrel on PATH converts, its
#           manual page renders without a warning, and dpkg --purge leaves
#           none of its files behind
# A check whose tool is missing is skipped with the reason, and fails when
# CI=true. Installing changes the running system, so it is done only when
# CI=true or OSTREL_INSTALL_CHECK=1, and needs root and ostrel not already
# installed.
set -uo pipefail
cd "$(dirname "$0")/.."
. tests/lib.sh
# C.UTF-8, not C (a fresh system's root shell has no LANG): in the C locale
# CMake's tar lists and unpacks nothing, without a word, from an archive whose
# path is not ASCII, such as the zip's folder below.
export LC_ALL=C.UTF-8
root=$PWD
example=$root/examples/tape.xml

failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
cannot() { # a check that cannot run here: skipped, but failed in CI
  cannot_run "$*" || failures=$((failures + 1))
}
# missing TOOL... : true, after saying so, when one of the tools is missing.
missing() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { cannot "$tool is not installed"; return 0; }
  done
  return 1
}

scratch=$(mktemp -d)
installed=
cleanup() {
  if [ -n "$installed" ]; then dpkg --purge ostrel >/dev/null; fi
  if [ -d "$scratch/wineprefix" ]; then WINEPREFIX=$scratch/wineprefix wineserver -k 2>/dev/null; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

# The three packages, as SHA256SUMS names them, with their checksums right.
[ -f dist/SHA256SUMS ] || { echo "FAIL no dist/SHA256SUMS: run packaging/build.sh first"; exit 1; }
(cd dist && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS" || fail "SHA256SUMS does not match dist/"
package() { # the file in SHA256SUMS whose name ends in $1
  local name
  name=$(awk '{print $2}' dist/SHA256SUMS | grep -e "$1\$")
  echo "$root/dist/$name"
}
tarball=$(package -linux-x86_64.tar.gz)
zip=$(package -win64.zip)
deb=$(package _amd64.deb)
[ -f "$tarball" ] && [ -f "$zip" ] && [ -f "$deb" ] || { echo "FAIL SHA256SUMS does not name the three packages"; exit 1; }

# runs PROGRAM... in the current folder on a copy of the example; leaves its
# standard output in run.stdout and the list in tape.oxl.
convert() {
  cp "$example" tape.xml
  "$@" tape.xml tape.oxl >run.stdout 2>run.stderr
}

# --- tar.gz: the reference list and the version everything must carry.
mkdir "$scratch/tar"
cd "$scratch/tar"
tar -xzf "$tarball"
top=$(ls)
tree=$scratch/tar/$top
if convert "$tree/bin/ostrel"; then
  reference=$scratch/reference
  mkdir "$reference"
  cp run.stdout tape.oxl "$reference/"
  version=$(sed -n '1s/^ostrel //p' run.stdout)
  pass "tar.gz: bin/ostrel converts the example (version $version)"
else
  echo "FAIL tar.gz: bin/ostrel cannot convert the example; nothing else can be compared"
  exit 1
fi
for name in "ostrel-$version-linux-x86_64.tar.gz" "ostrel-$version-win64.zip" "ostrel_${version}_amd64.deb"; do
  [ -e "$root/dist/$name" ] || fail "dist/ has no $name"
done
[ "$top" = "ostrel-$version-linux-x86_64" ] || fail "tar.gz: top folder '$top'"
for file in share/doc/ostrel/README.md share/doc/ostrel/LICENSE share/man/man1/ostrel.1; do
  [ -f "$tree/$file" ] || fail "tar.gz: no $file"
done
if ! missing readelf && readelf -S "$tree/bin/ostrel" | grep -q ' \.debug'; then
  fail "tar.gz: bin/ostrel has debug sections"
fi

# The README's table and the manual's EXIT STATUS: the same codes, the same meanings.
readme_codes=$(sed -n 's/^| \([0-9]*\) | \([^|]*\) |.*/\1 \2/p' "$tree/share/doc/ostrel/README.md")
manual_codes=$(awk '/^\.SH/ { in_section = ($0 == ".SH EXIT STATUS") }
                   in_section && /^\.B [0-9]+$/ { code = $2; getline; sub(/:$/, ""); print code " " $0 }' \
                   "$tree/share/man/man1/ostrel.1")
if [ -n "$readme_codes" ] && [ "$readme_codes" = "$manual_codes" ]; then
  pass "manual page and README give each exit status the same meaning"
else
  fail "exit statuses differ (README, manual page):"
  diff <(echo "$readme_codes") <(echo "$manual_codes")
fi

# --- zip: one folder, unpacked where the path has a space and a non-ASCII letter.
folder="$scratch/Pakete für ostrel"
mkdir "$folder"
cd "$folder"
cmake -E tar xf "$zip"
top=ostrel-$version-win64
entries=$(cmake -E tar tf "$zip" | sort | paste -sd ' ')
want="$top/LICENSE $top/README.md $top/ostrel.exe"
[ "$entries" = "$want" ] && pass "zip: $want" || fail "zip holds '$entries', not '$want'"
exe="$folder/$top/ostrel.exe"

if ! missing x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; then
  before=$failures
  resource=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
  numbers=${version//./, }
  copyright=$(grep -m1 '^Copyright ' "$folder/$top/LICENSE")
  for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "FILETYPE 0x1" \
      "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
      "VALUE \"ProductName\", \"ostrel\"" "VALUE \"OriginalFilename\", \"ostrel.exe\"" \
      "VALUE \"LegalCopyright\", \"$copyright\""; do
    grep -qxF -- "$line" <(sed 's/^ *//' <<<"$resource") || fail "ostrel.exe: its resource lacks '$line'"
  done
  # The manifest as windres prints it: quoted lines, "" for a quote.
  manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$resource" | sed -n 's/^ *"\(.*\)"$/\1/p' | sed 's/""/"/g; s/\\n$//')
  grep -qE '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" || fail "ostrel.exe: the manifest is not long-path aware"
  grep -qF 'level="asInvoker"' <<<"$manifest" || fail "ostrel.exe: the manifest does not run it as invoker"
  grep -qF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$manifest" || fail "ostrel.exe: the manifest lacks Windows 10 and 11"
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q ' \.debug'; then fail "ostrel.exe has debug sections"; fi
  [ $failures = $before ] && pass "ostrel.exe: version resource $version, long-path-aware manifest, no debug section"
fi

if ! missing wine; then
  cd "$folder/$top"
  export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all
  if convert wine ./ostrel.exe && cmp -s run.stdout "$reference/run.stdout" && cmp -s tape.oxl "$reference/tape.oxl"; then
    pass "zip: ostrel.exe under wine in '$folder' writes the native list"
  else
    fail "zip: ostrel.exe under wine in '$folder' differs from the native run:"
    diff "$reference/run.stdout" run.stdout | head -20
    diff "$reference/tape.oxl" tape.oxl | head -20
  fi
fi

# --- .deb: its fields and lintian's verdict, then installed, used and purged.
if ! missing dpkg-deb readelf; then
  before=$failures
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = ostrel ] || fail ".deb: Package '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail ".deb: Version '$(field Version)', the banner says $version"
  [ "$(field Section)" = utils ] || fail ".deb: Section '$(field Section)'"
  [ "$(field Description | wc -l)" -gt 1 ] || fail ".deb: the Description has no long text"
  # Depends as dpkg-shlibdeps computes it: empty only for a static binary.
  if readelf -d "$tree/bin/ostrel" | grep -q NEEDED; then
    grep -q 'libc6 (>=' <<<"$(field Depends)" || fail ".deb: Depends '$(field Depends)' for a dynamic binary"
  else
    [ -z "$(field Depends)" ] || fail ".deb: Depends '$(field Depends)' for a static binary"
  fi
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for file in ./usr/bin/ostrel ./usr/share/man/man1/ostrel.1.gz ./usr/share/doc/ostrel/copyright; do
    grep -qxF "$file" <<<"$contents" || fail ".deb: no $file"
  done
  [ $failures = $before ] && pass ".deb: fields and files"
fi

if ! missing lintian; then
  if lintian --fail-on error,warning "$deb" 2>/dev/null; then pass ".deb: lintian finds no error and no warning"
  else fail ".deb: lintian (above)"; fi
fi

if [ "${CI:-}" != true ] && [ "${OSTREL_INSTALL_CHECK:-}" != 1 ]; then
  # Left out by choice, not for want of a tool: a plain skip, never a failure.
  echo "SKIPPED: installing the .deb into this system (dpkg -i, then purge) runs only when CI=true or OSTREL_INSTALL_CHECK=1"
elif [ "$(id -u)" != 0 ]; then
  cannot "installing the .deb needs root"
elif status=$(dpkg-query -W -f '${Status}' ostrel 2>/dev/null) && [ "${status##* }" != not-installed ]; then
  cannot "ostrel is already installed here, and the test would remove it"
elif ! missing dpkg man; then
  installed=yes
  dpkg -i "$deb" >/dev/null
  mkdir "$scratch/deb"
  cd "$scratch/deb"
  if [ "$(command -v ostrel)" = /usr/bin/ostrel ] && convert ostrel &&
      cmp -s run.stdout "$reference/run.stdout" && cmp -s tape.oxl "$reference/tape.oxl"; then
    pass ".deb: ostrel on PATH converts the example"
  else
    fail ".deb: ostrel on PATH does not convert the example as bin/ostrel does"
  fi
  # --warnings has groff report every problem on standard error.
  if MANPAGER=cat MANWIDTH=80 man --warnings ostrel >man.out 2>man.err &&
      [ ! -s man.err ] && grep -q '^EXIT STATUS' man.out; then
    pass ".deb: man ostrel renders without a warning"
  else
    fail ".deb: man ostrel:"
    cat man.err
  fi
  files=$(dpkg -L ostrel)
  dpkg --purge ostrel >/dev/null
  installed=
  left=
  while IFS= read -r path; do
    # Folders that other packages share (/usr, /usr/bin ...) stay, so do not look at folders.
    [ -e "$path" ] && [ ! -d "$path" ] && left="$left $path"
  done <<<"$files"
  [ -e /usr/share/doc/ostrel ] && left="$left /usr/share/doc/ostrel"
  if [ -z "$left" ] && ! dpkg-query -W ostrel >/dev/null 2>&1; then
    pass ".deb: dpkg --purge leaves nothing behind"
  else
    fail ".deb: dpkg --purge left:$left"
  fi
fi

[ $failures = 0 ] || { echo "The packages failed $failures checks."; exit 1; }
echo "All package checks passed."
