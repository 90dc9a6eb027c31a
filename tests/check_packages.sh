#!/usr/bin/env bash
# Checks the release packages that packaging/build.sh wrote to dist/, the way
# a user meets them: unpacked, installed and run on the example index.
#   tar.gz  its bin/ostrel, static-pie with no debug section, makes the
#           reference list, and makes it again under chroot in a folder that
#           holds nothing but the program and the index; its manual page and
#           README give every exit status the same meaning
#   aarch64 tar.gz  the same layout; its static bin/ostrel under
#           qemu-aarch64-static writes the reference list
#   zip     one folder; ostrel.exe carries the version that its banner prints,
#           a long-path-aware manifest and no debug section, and run under
#           wine from a folder named with a space and a non-ASCII letter it
#           writes the same list as the native program
#   .deb    its fields (no dependency), lintian, then dpkg -i: ostrel on PATH
#           converts, its manual page renders without a warning, and dpkg
#           --purge leaves none of its files behind
#   .rpm    its fields, files and requirements (rpmlib's alone), rpmlint;
#           installed into a scratch root with rpm --root, it converts under
#           chroot, and rpm -e leaves none of its files behind
# A check whose tool or right is missing is skipped with the reason, and fails
# when CI=true; chroot and rpm --root need root. Installing the .deb changes
# the running system, so it is done only when CI=true or
# OSTREL_INSTALL_CHECK=1, and needs root and ostrel not already installed.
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

# The five packages, as SHA256SUMS names them, with their checksums right.
[ -f dist/SHA256SUMS ] || { echo "FAIL no dist/SHA256SUMS: run packaging/build.sh first"; exit 1; }
(cd dist && sha256sum --quiet -c SHA256SUMS) && pass "SHA256SUMS" || fail "SHA256SUMS does not match dist/"
package() { # the file in SHA256SUMS whose name ends in $1
  local name
  name=$(awk '{print $2}' dist/SHA256SUMS | grep -e "$1\$")
  echo "$root/dist/$name"
}
tarball=$(package -linux-x86_64.tar.gz)
arm_tarball=$(package -linux-aarch64.tar.gz)
zip=$(package -win64.zip)
deb=$(package _amd64.deb)
rpm=$(package .x86_64.rpm)
for file in "$tarball" "$arm_tarball" "$zip" "$deb" "$rpm"; do
  [ -f "$file" ] || { echo "FAIL SHA256SUMS does not name the five packages"; exit 1; }
done

# runs PROGRAM... in the current folder on a copy of the example; leaves its
# standard output in run.stdout and the list in tape.oxl.
convert() {
  cp "$example" tape.xml
  "$@" tape.xml tape.oxl >run.stdout 2>run.stderr
}
# same_as_reference: the last convert wrote the reference's output and list.
same_as_reference() {
  cmp -s run.stdout "$reference/run.stdout" && cmp -s tape.oxl "$reference/tape.oxl"
}
# in_chroot ROOT PROGRAM: PROGRAM (a path inside ROOT) converts a copy of the
# example at ROOT's top, the only folder it sees, as same_as_reference wants.
in_chroot() {
  cd "$1" && convert chroot . "$2" && same_as_reference
}
# static_linux BINARY WHAT MACHINE KERNEL: BINARY is a static-pie program for
# MACHINE (as file names it) that asks for no loader and no library and runs
# on kernels from KERNEL on.
static_linux() {
  missing file readelf && return
  local description
  description=$(file -b "$1")
  case $description in
    *"$3"*"static-pie linked"*"for GNU/Linux $4,"*) ;;
    *) fail "$2: bin/ostrel is not a static-pie $3 program for Linux $4: $description"; return ;;
  esac
  if readelf -lW "$1" | grep -q INTERP || readelf -d "$1" | grep -q NEEDED; then
    fail "$2: bin/ostrel asks for a loader or a library"
  elif readelf -S "$1" | grep -q ' \.debug'; then
    fail "$2: bin/ostrel has debug sections"
  else
    pass "$2: bin/ostrel is static-pie for $3, Linux $4 on, without debug sections"
  fi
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
for name in "ostrel-$version-linux-x86_64.tar.gz" "ostrel-$version-linux-aarch64.tar.gz" \
    "ostrel-$version-win64.zip" "ostrel_${version}_amd64.deb" "ostrel-$version-1.x86_64.rpm"; do
  [ -e "$root/dist/$name" ] || fail "dist/ has no $name"
done
[ "$top" = "ostrel-$version-linux-x86_64" ] || fail "tar.gz: top folder '$top'"
for file in share/doc/ostrel/README.md share/doc/ostrel/LICENSE share/man/man1/ostrel.1; do
  [ -f "$tree/$file" ] || fail "tar.gz: no $file"
done
static_linux "$tree/bin/ostrel" tar.gz x86-64 3.2.0
if [ "$(id -u)" != 0 ]; then
  cannot "running the tarball's bin/ostrel under chroot needs root"
else
  mkdir "$scratch/alone"
  cp "$tree/bin/ostrel" "$scratch/alone/"
  if in_chroot "$scratch/alone" /ostrel; then
    pass "tar.gz: bin/ostrel alone under chroot writes the same list"
  else
    fail "tar.gz: bin/ostrel alone under chroot differs from its run here:"
    cat "$scratch/alone/run.stdout" "$scratch/alone/run.stderr" | head -20
  fi
fi

# --- aarch64 tar.gz: the same layout, the same list under qemu.
mkdir "$scratch/arm"
cd "$scratch/arm"
tar -xzf "$arm_tarball"
top=$(ls)
arm_tree=$scratch/arm/$top
[ "$top" = "ostrel-$version-linux-aarch64" ] || fail "aarch64 tar.gz: top folder '$top'"
layout() { (cd "$1" && find . | sort); }
[ "$(layout "$tree")" = "$(layout "$arm_tree")" ] || fail "aarch64 tar.gz: its files are not those of the x86_64 one"
static_linux "$arm_tree/bin/ostrel" "aarch64 tar.gz" "ARM aarch64" 3.7.0
if ! missing qemu-aarch64-static; then
  if convert qemu-aarch64-static "$arm_tree/bin/ostrel" && same_as_reference; then
    pass "aarch64 tar.gz: bin/ostrel under qemu-aarch64-static writes the same list"
  else
    fail "aarch64 tar.gz: bin/ostrel under qemu-aarch64-static differs:"
    cat run.stdout run.stderr | head -20
  fi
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
  if convert wine ./ostrel.exe && same_as_reference; then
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
  # The program is static: nothing to depend on, libc6 least of all.
  [ -z "$(field Depends)" ] || fail ".deb: Depends '$(field Depends)'"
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

# --- .rpm: what rpm shows of it and rpmlint's verdict, then installed into a
# scratch root, used there and erased.
if ! missing rpm; then
  before=$failures
  query() { rpm -qp --qf "$1" "$rpm" 2>/dev/null; }
  for tag in "Name ostrel" "Version $version" "Release 1" "Arch x86_64" "License MIT"; do
    [ "$(query "%{${tag% *}}")" = "${tag#* }" ] || fail ".rpm: ${tag% *} '$(query "%{${tag% *}}")', not '${tag#* }'"
  done
  # Summary and description as the .deb's: its first line, and the rest
  # unindented, " ." an empty line.
  if ! missing dpkg-deb; then
    deb_description=$(dpkg-deb --field "$deb" Description)
    [ "$(query '%{SUMMARY}')" = "$(head -n1 <<<"$deb_description")" ] || fail ".rpm: Summary '$(query '%{SUMMARY}')'"
    [ "$(query '%{DESCRIPTION}')" = "$(tail -n +2 <<<"$deb_description" | sed 's/^ //; s/^\.$//')" ] ||
      fail ".rpm: its Description is not the .deb's"
  fi
  [ -n "$(query '%{PACKAGER}')" ] && [ "$(query '%{PACKAGER}')" != "(none)" ] || fail ".rpm: no Packager"
  rpm_files="/usr/bin/ostrel
/usr/share/doc/ostrel
/usr/share/doc/ostrel/LICENSE
/usr/share/doc/ostrel/README.md
/usr/share/man/man1/ostrel.1.gz"
  # Exactly these: no standard folder, no /usr/lib/.build-id link.
  [ "$(rpm -qlp "$rpm" 2>/dev/null)" = "$rpm_files" ] || fail ".rpm: its files are $(rpm -qlp "$rpm" 2>/dev/null | paste -sd ' ')"
  [ "$(rpm -qdp "$rpm" 2>/dev/null)" = "$(sed -n '/doc\/ostrel\/\|man1/p' <<<"$rpm_files")" ] ||
    fail ".rpm: its documentation is $(rpm -qdp "$rpm" 2>/dev/null | paste -sd ' ')"
  requirements=$(rpm -qpR "$rpm" 2>/dev/null)
  [ -n "$requirements" ] && ! grep -qv '^rpmlib(' <<<"$requirements" ||
    fail ".rpm: it requires $(paste -sd ' ' <<<"$requirements")"
  [ $failures = $before ] && pass ".rpm: fields, files, documentation, and no requirement but rpmlib's"
fi

if ! missing rpmlint; then
  # Errors fail it; its warnings are printed.
  if rpmlint -r "$root/packaging/ostrel.rpmlintrc" "$rpm" 2>/dev/null | grep -E '(E|W): '; [ "${PIPESTATUS[0]}" = 0 ]; then
    pass ".rpm: rpmlint finds no error (warnings above)"
  else
    fail ".rpm: rpmlint (above)"
  fi
fi

if [ "$(id -u)" != 0 ]; then
  cannot "installing the .rpm into a scratch root needs root"
elif ! missing rpm chroot; then
  rpm_root=$scratch/rpm-root
  mkdir "$rpm_root"
  # Debian's rpm says on standard error that it is not Debian's installer:
  # shown only when the install fails.
  if rpm --root "$rpm_root" --initdb 2>"$scratch/rpm.err" && rpm --root "$rpm_root" -i "$rpm" 2>"$scratch/rpm.err"; then
    if in_chroot "$rpm_root" /usr/bin/ostrel; then
      pass ".rpm: installed with rpm --root, /usr/bin/ostrel converts under chroot"
    else
      fail ".rpm: the installed /usr/bin/ostrel does not convert as bin/ostrel does under chroot"
    fi
    rm -f "$rpm_root"/tape.* "$rpm_root"/run.*
    rpm --root "$rpm_root" -e ostrel 2>/dev/null || fail ".rpm: rpm -e ostrel failed"
    left=
    while IFS= read -r path; do
      [ -e "$rpm_root$path" ] && left="$left $path"
    done <<<"$rpm_files"
    [ -z "$left" ] && pass ".rpm: rpm -e leaves nothing behind" || fail ".rpm: rpm -e left:$left"
  else
    fail ".rpm: rpm --root cannot install it without --nodeps:"
    cat "$scratch/rpm.err"
  fi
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
  if [ "$(command -v ostrel)" = /usr/bin/ostrel ] && convert ostrel && same_as_reference; then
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
