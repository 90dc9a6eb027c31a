#!/usr/bin/env bash
# Checks the release packages that packaging/build.sh wrote to dist/, the way
# a user meets them: unpacked, installed and run on the example index.
#   tar.gz  its bin/ostrel, static-pie with no debug section, makes the
#           reference list, and makes it again under chroot in a folder that
#           holds nothing but the program and the index; its manual page and
#           README give every exit status the same meaning
#   aarch64 tar.gz  the same layout; its static bin/ostrel under
#           qemu-aarch64-static writes the reference list
#   hardening  each architecture's program and ostrel.exe keep theirs
#           (tests/check_hardening.sh), and every package of an architecture
#           holds the same program
#   notices THIRD-PARTY-NOTICES in every package names the C library that
#           the program holds, as the .deb's Built-Using does, and the
#           program links no library that the notices do not cover; the
#           Linux notice carries that library's copyright file whole, the
#           Windows notice names every part of the runtime that its link map
#           shows
#   zip     one folder, its text files with CR LF line ends; ostrel.exe
#           carries the version that its banner prints and its publisher, a
#           long-path-aware manifest and no debug section, and run under wine
#           from a folder named with a space and a non-ASCII letter it writes
#           the same list as the native program
#   MSI     under wine, in a prefix of its own: installed with /qn, over an
#           MSI of a lower version made from the same folder, it leaves one
#           product, the zip's files in Program Files\ostrel and that folder
#           on the system PATH, where a new cmd finds ostrel.exe; removed
#           with /qn by its product code, it takes both away
#   release a clone of this commit: build.sh refuses a version that differs
#           from the release below it only in its fourth field, and a tree
#           with changes not committed; with OSTREL_ALLOW_DIRTY=1, a
#           throwaway certificate and a test OSTREL_RELEASE_URL it builds
#           signed packages whose notices say the tree was modified, whose
#           signatures osslsigncode verifies and whose exe keeps its
#           hardening and runs, and winget and Scoop manifests that their
#           schemas accept, with the packages' checksums; rebuilt without the
#           key, from the detached signatures, it gives the same packages
#   self-test  the hardening check fails for builds with one file compiled
#           without the stack protector (the x86_64 program, ostrel.exe), and
#           for one without stack clash protection
#   .deb    for amd64 and arm64: its fields (no dependency, Built-Using),
#           files and changelog (CHANGELOG.md's entry), lintian; the arm64
#           one installed into a scratch root, where qemu runs the installed
#           program, then purged; the amd64 one installed into this system
#           (dpkg -i: ostrel on PATH converts, its manual page renders
#           without a warning, and dpkg --purge leaves none of its files)
#   .rpm    for x86_64 and aarch64: its fields, files, changelog and
#           requirements (rpmlib's alone), rpmlint; installed into a scratch
#           root with rpm --root, it converts (under chroot, or qemu), and
#           rpm -e leaves none of its files behind; the README's zypper and
#           dnf lines install and remove the x86_64 one in scratch roots
#   buildinfo  names the version, and the C library of each .deb
# A check whose tool or right is missing is skipped with the reason, and fails
# when CI=true; chroot and rpm --root need root. Installing the .deb changes
# the running system, so it is done only when CI=true or
# OSTREL_INSTALL_CHECK=1, and needs root and ostrel not already installed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
# shellcheck source=tests/lib.sh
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
# not_root WHAT: true, after saying so, when this is not root.
not_root() {
  [ "$(id -u)" != 0 ] || return 1
  cannot "$1 needs root"
}

scratch=$(mktemp -d)
installed=
cleanup() {
  local prefix
  if [ -n "$installed" ]; then dpkg --purge ostrel >/dev/null; fi
  for prefix in "$scratch/wineprefix" "$scratch/msi-prefix"; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix wineserver -k 2>/dev/null; fi
  done
  rm -rf "$scratch"
}
trap cleanup EXIT

# The ten files, as SHA256SUMS names them, with their checksums right.
[ -f dist/SHA256SUMS ] || { echo "FAIL no dist/SHA256SUMS: run packaging/build.sh first"; exit 1; }
if (cd dist && sha256sum --quiet -c SHA256SUMS); then pass "SHA256SUMS"; else fail "SHA256SUMS does not match dist/"; fi
package() { # the file in SHA256SUMS whose name ends in $1
  local name
  name=$(awk '{print $2}' dist/SHA256SUMS | grep -e "$1\$")
  echo "$root/dist/$name"
}
tarball=$(package -linux-x86_64.tar.gz)
arm_tarball=$(package -linux-aarch64.tar.gz)
zip=$(package -win64.zip)
msi=$(package -win64.msi)
deb=$(package _amd64.deb)
arm_deb=$(package _arm64.deb)
rpm=$(package .x86_64.rpm)
arm_rpm=$(package .aarch64.rpm)
buildinfo=$(package .buildinfo)
for file in "$tarball" "$arm_tarball" "$zip" "$msi" "$deb" "$arm_deb" "$rpm" "$arm_rpm" "$buildinfo"; do
  [ -f "$file" ] || { echo "FAIL SHA256SUMS does not name the nine packages and the build-info file"; exit 1; }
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
# under_qemu ROOT PROGRAM: the same for an aarch64 PROGRAM, run by qemu's
# user mode, which needs nothing of the root but the static program.
under_qemu() {
  cd "$1" && convert qemu-aarch64-static "./${2#/}" && same_as_reference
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
cd "$scratch/tar" || exit 1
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
    "ostrel-$version-win64.zip" "ostrel-$version-win64.msi" "ostrel_${version}_amd64.deb" "ostrel_${version}_arm64.deb" \
    "ostrel-$version-1.x86_64.rpm" "ostrel-$version-1.aarch64.rpm" "ostrel-$version.buildinfo"; do
  [ -e "$root/dist/$name" ] || fail "dist/ has no $name"
done
[ "$top" = "ostrel-$version-linux-x86_64" ] || fail "tar.gz: top folder '$top'"
for file in share/doc/ostrel/README.md share/doc/ostrel/REFERENCE.md share/doc/ostrel/CHANGELOG.md \
    share/doc/ostrel/LICENSE share/doc/ostrel/THIRD-PARTY-NOTICES share/man/man1/ostrel.1; do
  [ -f "$tree/$file" ] || fail "tar.gz: no $file"
done
static_linux "$tree/bin/ostrel" tar.gz x86-64 3.2.0
if ! not_root "running the tarball's bin/ostrel under chroot"; then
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
cd "$scratch/arm" || exit 1
tar -xzf "$arm_tarball"
top=$(ls)
arm_tree=$scratch/arm/$top
[ "$top" = "ostrel-$version-linux-aarch64" ] || fail "aarch64 tar.gz: top folder '$top'"
layout() { (cd "$1" && find . | sort); }
[ "$(layout "$tree")" = "$(layout "$arm_tree")" ] || fail "aarch64 tar.gz: its files are not those of the x86_64 one"
static_linux "$arm_tree/bin/ostrel" "aarch64 tar.gz" "ARM aarch64" 3.7.0
if ! missing qemu-aarch64-static; then
  if under_qemu "$arm_tree" bin/ostrel; then
    pass "aarch64 tar.gz: bin/ostrel under qemu-aarch64-static writes the same list"
  else
    fail "aarch64 tar.gz: bin/ostrel under qemu-aarch64-static differs:"
    cat run.stdout run.stderr | head -20
  fi
fi

# The README's table and the manual's EXIT STATUS (made from REFERENCE.md):
# the same codes, the same meanings.
readme_codes=$(sed -n 's/^| \([0-9]*\) | \([^|]*\) |.*/\1 \2/p' "$tree/share/doc/ostrel/README.md")
manual_codes=$(awk '/^\.SH/ { in_section = ($0 == ".SH \"EXIT STATUS\"") }
                   in_section && /^\\fB[0-9]+\\fR$/ { code = $0; gsub(/[^0-9]/, "", code); getline; print code " " $0 }' \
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
cd "$folder" || exit 1
cmake -E tar xf "$zip"
top=ostrel-$version-win64
entries=$(cmake -E tar tf "$zip" | sort | paste -sd ' ')
want="$top/CHANGELOG.md $top/LICENSE $top/README.md $top/REFERENCE.md $top/THIRD-PARTY-NOTICES $top/ostrel.exe"
if [ "$entries" = "$want" ]; then pass "zip: $want"; else fail "zip holds '$entries', not '$want'"; fi
exe="$folder/$top/ostrel.exe"
# Its text files: every line ends in CR LF, and the text is the tarball's.
before=$failures
for file in CHANGELOG.md LICENSE README.md REFERENCE.md; do
  if grep -qv $'\r$' "$folder/$top/$file"; then fail "zip: $file has lines without CR LF"; fi
  tr -d '\r' <"$folder/$top/$file" | cmp -s - "$tree/share/doc/ostrel/$file" || fail "zip: $file is not the tarball's"
done
if grep -qv $'\r$' "$folder/$top/THIRD-PARTY-NOTICES"; then fail "zip: THIRD-PARTY-NOTICES has lines without CR LF"; fi
[ $failures = "$before" ] && pass "zip: its text files end their lines in CR LF"

if ! missing x86_64-w64-mingw32-windres x86_64-w64-mingw32-objdump; then
  before=$failures
  resource=$(x86_64-w64-mingw32-windres -i "$exe" -O rc)
  numbers=${version//./, }
  copyright=$(grep -m1 '^Copyright ' "$folder/$top/LICENSE" | tr -d '\r')
  for line in "FILEVERSION $numbers" "PRODUCTVERSION $numbers" "FILETYPE 0x1" \
      "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
      "VALUE \"ProductName\", \"ostrel\"" "VALUE \"OriginalFilename\", \"ostrel.exe\"" \
      "VALUE \"CompanyName\", \"The ostrel authors\"" \
      "VALUE \"LegalCopyright\", \"$copyright\""; do
    grep -qxF -- "$line" <(awk '{ sub(/^ */, ""); print }' <<<"$resource") || fail "ostrel.exe: its resource lacks '$line'"
  done
  # The manifest as windres prints it: quoted lines, "" for a quote.
  manifest=$(sed -n '/^1 24 /,/^END/p' <<<"$resource" | sed -n 's/^ *"\(.*\)"$/\1/p' | sed 's/""/"/g; s/\\n$//')
  grep -qE '<longPathAware[^>]*>true</longPathAware>' <<<"$manifest" || fail "ostrel.exe: the manifest is not long-path aware"
  grep -qF 'level="asInvoker"' <<<"$manifest" || fail "ostrel.exe: the manifest does not run it as invoker"
  grep -qF '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' <<<"$manifest" || fail "ostrel.exe: the manifest lacks Windows 10 and 11"
  if x86_64-w64-mingw32-objdump -h "$exe" | grep -q ' \.debug'; then fail "ostrel.exe has debug sections"; fi
  [ $failures = "$before" ] && pass "ostrel.exe: version resource $version, long-path-aware manifest, no debug section"
fi

if ! missing wine; then
  cd "$folder/$top" || exit 1
  export WINEPREFIX=$scratch/wineprefix WINEDEBUG=-all
  if convert wine ./ostrel.exe && same_as_reference; then
    pass "zip: ostrel.exe under wine in '$folder' writes the native list"
  else
    fail "zip: ostrel.exe under wine in '$folder' differs from the native run:"
    diff "$reference/run.stdout" run.stdout | head -20
    diff "$reference/tape.oxl" tape.oxl | head -20
  fi
fi

# --- MSI: installed, removed and upgraded under wine, in a prefix of its
# own. The upgrade is from an MSI of a lower version, made from the same
# source and the zip's files. It comes last: wine's removal of the older
# version's PATH entry leaves an empty one (";;"), where wine's cmd stops
# looking.
if ! missing wine msiinfo wixl msibuild; then
  msi_prefix=$scratch/msi-prefix
  in_prefix() { WINEPREFIX=$msi_prefix WINEDEBUG=-all "$@"; }
  msiexec() { # ARGUMENTS...: msiexec in the prefix, from dist/, its messages kept in msiexec.log
    (cd "$root/dist" && in_prefix wine msiexec "$@") >>"$scratch/msiexec.log" 2>&1
  }
  installed_files="$msi_prefix/drive_c/Program Files/ostrel"
  uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
  environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
  # products: "DisplayName|DisplayVersion|Publisher" of each installed product named ostrel.
  products() {
    in_prefix wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
      /^HKEY/ { if (name == "ostrel") print name "|" shown "|" publisher; name = shown = publisher = "" }
      $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { shown = $3 }
      $1 == "Publisher" { publisher = $0; sub(/^ *Publisher +REG_SZ +/, "", publisher) }
      END { if (name == "ostrel") print name "|" shown "|" publisher }'
  }
  path_entries() { # how often PATH holds the install folder
    in_prefix wine reg query "$environment_key" /v PATH 2>/dev/null | tr -d '\r' | tr ';' '\n' |
      grep -ciE '^(.*REG_[A-Z_]* +)?C:\\Program Files\\ostrel\\?$'
  }
  files_in() { [ ! -d "$1" ] || (cd "$1" && find . -mindepth 1 | sort | paste -sd ' '); }
  mkdir "$scratch/msi" "$scratch/msi/files"
  (cd "$scratch/msi/files" && cmake -E tar xf "$zip")
  product_code=$(msiinfo export "$msi" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p')

  before=$failures
  msiexec /i "${msi##*/}" /qn || fail "MSI: msiexec /i ${msi##*/} /qn failed (msiexec.log)"
  [ "$(products)" = "ostrel|$version|The ostrel authors" ] ||
    fail "MSI: installed, it shows these products, not one of $version by The ostrel authors: $(products | paste -sd ' ')"
  [ "$(files_in "$installed_files")" = "$(files_in "$scratch/msi/files/$top")" ] ||
    fail "MSI: Program Files\\ostrel holds '$(files_in "$installed_files")', not the zip's files"
  for file in "$scratch/msi/files/$top"/*; do
    cmp -s "$file" "$installed_files/${file##*/}" || fail "MSI: the installed ${file##*/} is not the zip's"
  done
  [ "$(path_entries)" = 1 ] || fail "MSI: the system PATH holds C:\\Program Files\\ostrel\\ $(path_entries) times, not once"
  [ $failures = "$before" ] &&
    pass "MSI: msiexec /i /qn installs ostrel $version of The ostrel authors, the zip's files in Program Files\\ostrel, on the system PATH"
  mkdir -p "$msi_prefix/drive_c/work"
  cp "$example" "$msi_prefix/drive_c/work/tape.xml"
  if in_prefix wine cmd /c 'cd /d C:\work && ostrel.exe tape.xml tape.oxl' >/dev/null 2>&1 &&
      cmp -s "$msi_prefix/drive_c/work/tape.oxl" "$reference/tape.oxl"; then
    pass "MSI: a new cmd in C:\\work runs ostrel.exe from PATH and writes the example's list"
  else
    fail "MSI: a new cmd in C:\\work does not run ostrel.exe from PATH to the example's list"
  fi

  before=$failures
  msiexec /x "$product_code" /qn || fail "MSI: msiexec /x $product_code /qn failed (msiexec.log)"
  [ -z "$(products)" ] || fail "MSI: after msiexec /x, still installed: $(products | paste -sd ' ')"
  [ -z "$(files_in "$installed_files")" ] || fail "MSI: msiexec /x left $(files_in "$installed_files")"
  [ "$(path_entries)" = 0 ] || fail "MSI: msiexec /x left Program Files\\ostrel on the system PATH"
  [ $failures = "$before" ] && pass "MSI: msiexec /x $product_code /qn removes the product, its files and its PATH entry"

  lower=$msi_prefix/drive_c/ostrel-0.9.0-win64.msi # C:\ostrel-0.9.0-win64.msi
  if SOURCE_DATE_EPOCH=$(sed -n 's/^Source-Date-Epoch: //p' "$buildinfo") cmake -D VERSION=0.9.0 \
      -D "FOLDER=$scratch/msi/files/$top" -D "OUTPUT=$lower" -P "$root/packaging/msi.cmake" >>"$scratch/msiexec.log" 2>&1 &&
      msiexec /i 'C:\ostrel-0.9.0-win64.msi' /qn && [ "$(products)" = "ostrel|0.9.0|The ostrel authors" ] &&
      msiexec /i "${msi##*/}" /qn; then
    if [ "$(products)" = "ostrel|$version|The ostrel authors" ] && [ "$(path_entries)" = 1 ] &&
        cmp -s "$scratch/msi/files/$top/ostrel.exe" "$installed_files/ostrel.exe"; then
      pass "MSI: installed over 0.9.0, it replaces it: one product, $version, and one PATH entry"
    else
      fail "MSI: installed over 0.9.0, it leaves $(products | paste -sd ' '), and PATH holds the folder $(path_entries) times"
    fi
  else
    fail "MSI: cannot make and install an MSI of 0.9.0 and the release's over it:"
    tail -20 "$scratch/msiexec.log"
  fi
fi

# --- Hardening, of each architecture's program and of ostrel.exe. The stack
# protector and the fortified calls show in the unstripped twin that
# packaging/build.sh links beside each Linux program in its build folder; a
# dist/ from elsewhere comes without them.
hardening() { # LINUX_PROGRAM BUILD_FOLDER WHAT
  local twin=$root/$2/ostrel_unstripped
  echo "-- the hardening of $3"
  if [ ! -f "$twin" ]; then
    cannot "the stack protector and the fortified calls of $3 are seen in $2/ostrel_unstripped, which packaging/build.sh makes"
    twin=
  fi
  bash "$root/tests/check_hardening.sh" "$1" ${twin:+"$twin"} || failures=$((failures + 1))
}
if ! missing readelf objdump aarch64-linux-gnu-objdump x86_64-w64-mingw32-objdump; then
  hardening "$tree/bin/ostrel" build-release "the x86_64 program"
  hardening "$arm_tree/bin/ostrel" build-release-aarch64 "the aarch64 program"
  echo "-- the hardening of ostrel.exe"
  exe_twin=$root/build-release-windows/ostrel_unstripped.exe
  [ -f "$exe_twin" ] || { cannot "the stack protector of ostrel.exe is seen in $exe_twin, which packaging/build.sh makes"; exe_twin=; }
  bash "$root/tests/check_hardening.sh" "$exe" ${exe_twin:+"$exe_twin"} || failures=$((failures + 1))
fi

# --- The notices. The libraries that each program links, as its twin's link
# map shows them, must be those that its THIRD-PARTY-NOTICES covers
# (packaging/notices/): a new one needs its licence there first. The Windows
# import libraries (kernel32, shell32 ...) are mingw-w64's too.
covered() { # BUILD_FOLDER ARCHIVES...: the twin links no archive but those
  local map=$root/$1/ostrel_unstripped.map linked extra
  shift
  [ -f "$map" ] || { cannot "the libraries linked are read from $map, which packaging/build.sh makes"; return 0; }
  linked=$(grep -oE '^/usr/[^ (]*\.a\(' "$map" | sed 's/.*\///; s/\.a($//' | sort -u)
  extra=$(grep -vxE "$(IFS='|'; echo "$*")" <<<"$linked" | paste -sd ' ')
  [ -z "$extra" ] || fail "$1: the program now links $extra, which its THIRD-PARTY-NOTICES does not cover"
}
covered build-release libc libgcc libgcc_eh
covered build-release-aarch64 libc libgcc libgcc_eh
covered build-release-windows libmingw32 libmingwex libmsvcrt libgcc libssp 'lib(kernel32|shell32|user32|advapi32)'
# The Linux notice holds the copyright file of the package whose libc.a the
# map shows, whole.
if ! missing dpkg-query; then
  for arch in amd64 arm64; do
    [ $arch = amd64 ] && dir=build-release notice=$tree/share/doc/ostrel/THIRD-PARTY-NOTICES
    [ $arch = arm64 ] && dir=build-release-aarch64 notice=$arm_tree/share/doc/ostrel/THIRD-PARTY-NOTICES
    [ -f "$root/$dir/ostrel_unstripped.map" ] || continue
    libc=$(readlink -f "$(sed -n 's/^LOAD \(\/.*\/libc\.a\)$/\1/p' "$root/$dir/ostrel_unstripped.map" | head -n 1)")
    owner=$(dpkg-query -S "$libc" 2>/dev/null | sed 's/[:,].*//')
    copyright=/usr/share/doc/$owner/copyright
    if [ -n "$owner" ] && [ -f "$copyright" ] && /usr/bin/python3 -c \
        'import sys; sys.exit(open(sys.argv[2], "rb").read() not in open(sys.argv[1], "rb").read())' "$notice" "$copyright"; then
      pass "$arch: THIRD-PARTY-NOTICES carries $copyright whole, of the package whose libc.a the program holds"
    else
      fail "$arch: THIRD-PARTY-NOTICES does not hold the copyright file of ${owner:-the package of $libc}"
    fi
  done
fi
# The Windows notice names every part that the map shows of mingw-w64's and
# GCC's runtime: each start file and each archive member (by the file it was
# compiled from), but the import entries of a DLL (libmsvcrt's _def*).
if [ -f "$root/build-release-windows/ostrel_unstripped.map" ]; then
  parts=$(sed -n 's/^LOAD \/usr\/.*\/\([^/]*\)\.o$/\1/p; s/^\/usr\/[^ (]*\/lib\(mingw32\|mingwex\|msvcrt\|gcc\|ssp\)\.a(\([^)]*\)\.o).*/\2/p' \
            "$root/build-release-windows/ostrel_unstripped.map" | sed 's/^lib64_lib[a-z0-9_]*_a-//' | grep -v '^lib[a-z0-9]*_def' | sort -u)
  unnamed=$(while read -r part; do grep -qw -- "$part" "$folder/$top/THIRD-PARTY-NOTICES" || echo "$part"; done <<<"$parts" | paste -sd ' ')
  if [ -n "$parts" ] && [ -z "$unnamed" ]; then
    pass "zip: THIRD-PARTY-NOTICES names the $(wc -l <<<"$parts") parts of the runtime that ostrel.exe's link map shows"
  else
    fail "zip: THIRD-PARTY-NOTICES does not name these parts that ostrel.exe's link map shows: ${unnamed:-none found}"
  fi
else
  cannot "the parts of ostrel.exe are read from build-release-windows/ostrel_unstripped.map, which packaging/build.sh makes"
fi
# The C library that each Linux program holds: the source package and version
# that the .deb's Built-Using names, in the notice of every package.
if ! missing dpkg-deb; then
  for arch in amd64 arm64; do
    [ $arch = amd64 ] && deb_file=$deb notice=$tree/share/doc/ostrel/THIRD-PARTY-NOTICES
    [ $arch = arm64 ] && deb_file=$arm_deb notice=$arm_tree/share/doc/ostrel/THIRD-PARTY-NOTICES
    using=$(dpkg-deb --field "$deb_file" Built-Using)
    source=$(sed -n 's/^\([a-z0-9.+-]*\) (= \([^)]*\))$/\1 \2/p' <<<"$using")
    if [ -z "$source" ]; then
      fail ".deb ($arch): Built-Using '$using' names no source package"
    elif [ "$(tr -s ' \n' '  ' <"$notice" | grep -cF "source package $source")" = 0 ]; then
      fail "tar.gz ($arch): THIRD-PARTY-NOTICES does not name $source, the .deb's Built-Using"
    elif ! grep -qxF "Built-Using-$arch: $using" "$buildinfo"; then
      fail "$(basename "$buildinfo"): Built-Using-$arch is not the .deb's '$using'"
    else
      pass "$arch: the .deb's Built-Using, the notice and the build-info file name $source"
    fi
  done
fi
if grep -qxF "Version: $version" "$buildinfo" && grep -q '^Installed-Build-Depends:' "$buildinfo"; then
  pass "build-info: version $version and the packages that built it"
else
  fail "build-info: $(head -3 "$buildinfo")"
fi

# CHANGELOG.md's entry for this version, one item a line with "- " before it
# and the lines that go on it after, as the packages' changelogs must hold it.
entry=$(awk -v heading="## $version" '$0 == heading { on = 1; next } /^## / { on = 0 } on && NF' \
          "$tree/share/doc/ostrel/CHANGELOG.md")
[ -n "$entry" ] || fail "CHANGELOG.md has no entry for $version"

# --- .deb: its fields, files, program and changelog, and lintian's verdict.
# check_deb DEB ARCHITECTURE TREE: TREE is the tarball of its architecture.
check_deb() {
  local deb=$1 arch=$2 tree=$3 before=$failures contents file changes
  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = ostrel ] || fail ".deb ($arch): Package '$(field Package)'"
  [ "$(field Version)" = "$version" ] || fail ".deb ($arch): Version '$(field Version)', the banner says $version"
  [ "$(field Architecture)" = "$arch" ] || fail ".deb ($arch): Architecture '$(field Architecture)'"
  [ "$(field Section)" = utils ] || fail ".deb ($arch): Section '$(field Section)'"
  [ "$(field Description | wc -l)" -gt 1 ] || fail ".deb ($arch): the Description has no long text"
  # The program is static: nothing to depend on, libc6 least of all.
  [ -z "$(field Depends)" ] || fail ".deb ($arch): Depends '$(field Depends)'"
  contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
  for file in ./usr/bin/ostrel ./usr/share/man/man1/ostrel.1.gz ./usr/share/doc/ostrel/copyright \
      ./usr/share/doc/ostrel/changelog.gz ./usr/share/doc/ostrel/THIRD-PARTY-NOTICES ./usr/share/doc/ostrel/README.md \
      ./usr/share/doc/ostrel/REFERENCE.md; do
    grep -qxF "$file" <<<"$contents" || fail ".deb ($arch): no $file"
  done
  for file in bin/ostrel share/doc/ostrel/THIRD-PARTY-NOTICES; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "./usr/$file" | cmp -s - "$tree/$file" ||
      fail ".deb ($arch): its /usr/$file is not the tarball's $file"
  done
  # The changelog: the entry's items as Debian writes them, "  * " and "    ".
  changes=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/ostrel/changelog.gz | gzip -dc)
if [ "$(sed -n '1p' <<<"$changes")" != "ostrel ($version) unstable; urgency=medium" ] ||
      [ "$(sed -n '/^  /p' <<<"$changes" | sed 's/^  \* /- /; s/^    /  /')" != "$entry" ]; then
    fail ".deb ($arch): its changelog is not CHANGELOG.md's entry for $version"
  fi
  [ $failures = "$before" ] && pass ".deb ($arch): fields, files, the tarball's program, CHANGELOG.md's entry"
  if ! missing lintian; then
    if lintian --fail-on error,warning "$deb" 2>/dev/null; then pass ".deb ($arch): lintian finds no error and no warning"
    else fail ".deb ($arch): lintian (above)"; fi
  fi
}
if ! missing dpkg-deb; then
  check_deb "$deb" amd64 "$tree"
  check_deb "$arm_deb" arm64 "$arm_tree"
fi

# The arm64 .deb installed into a scratch root: dpkg installs a package of
# another architecture than the machine's only when forced
# (--force-architecture), which is what lets an amd64 machine test it.
if ! not_root "installing the arm64 .deb into a scratch root" && ! missing dpkg qemu-aarch64-static; then
  deb_root=$scratch/deb-root
  mkdir -p "$deb_root/var/lib/dpkg/info" "$deb_root/var/lib/dpkg/updates"
  touch "$deb_root/var/lib/dpkg/status"
  if dpkg --root="$deb_root" --force-architecture --force-script-chrootless -i "$arm_deb" >"$scratch/dpkg.out" 2>&1; then
    if under_qemu "$deb_root" /usr/bin/ostrel; then
      pass ".deb (arm64): installed with dpkg --root, /usr/bin/ostrel under qemu writes the same list"
    else
      fail ".deb (arm64): the installed /usr/bin/ostrel under qemu differs"
    fi
    rm -f "$deb_root"/tape.* "$deb_root"/run.*
    files=$(dpkg --root="$deb_root" -L ostrel)
    dpkg --root="$deb_root" --purge ostrel >/dev/null 2>&1 || fail ".deb (arm64): dpkg --purge ostrel failed"
    left=
    while IFS= read -r path; do
      [ -e "$deb_root$path" ] && [ ! -d "$deb_root$path" ] && left="$left $path"
    done <<<"$files"
    [ -e "$deb_root/usr/share/doc/ostrel" ] && left="$left /usr/share/doc/ostrel"
    if [ -z "$left" ]; then pass ".deb (arm64): dpkg --purge leaves nothing behind"; else fail ".deb (arm64): dpkg --purge left:$left"; fi
  else
    fail ".deb (arm64): dpkg --root cannot install it:"
    cat "$scratch/dpkg.out"
  fi
fi

# --- .rpm: what rpm shows of it and rpmlint's verdict, then installed into a
# scratch root, used there and erased.
rpm_files="/usr/bin/ostrel
/usr/share/doc/ostrel
/usr/share/doc/ostrel/CHANGELOG.md
/usr/share/doc/ostrel/LICENSE
/usr/share/doc/ostrel/README.md
/usr/share/doc/ostrel/REFERENCE.md
/usr/share/doc/ostrel/THIRD-PARTY-NOTICES
/usr/share/man/man1/ostrel.1.gz"
# check_rpm RPM ARCH TREE: TREE is the tarball of its architecture.
check_rpm() {
  local rpm=$1 arch=$2 tree=$3 before=$failures tag deb_description requirements
  query() { rpm -qp --qf "$1" "$rpm" 2>/dev/null; }
  for tag in "Name ostrel" "Version $version" "Release 1" "Arch $arch" "License MIT AND LGPL-2.1-or-later"; do
    [ "$(query "%{${tag%% *}}")" = "${tag#* }" ] || fail ".rpm ($arch): ${tag%% *} '$(query "%{${tag%% *}}")', not '${tag#* }'"
  done
  # Summary and description as the .deb's: its first line, and the rest
  # unindented, " ." an empty line.
  if ! missing dpkg-deb; then
    deb_description=$(dpkg-deb --field "$deb" Description)
    [ "$(query '%{SUMMARY}')" = "$(head -n1 <<<"$deb_description")" ] || fail ".rpm ($arch): Summary '$(query '%{SUMMARY}')'"
    [ "$(query '%{DESCRIPTION}')" = "$(tail -n +2 <<<"$deb_description" | sed 's/^ //; s/^\.$//')" ] ||
      fail ".rpm ($arch): its Description is not the .deb's"
  fi
  if [ -z "$(query '%{PACKAGER}')" ] || [ "$(query '%{PACKAGER}')" = "(none)" ]; then fail ".rpm ($arch): no Packager"; fi
  # Exactly these: no standard folder, no /usr/lib/.build-id link.
  [ "$(rpm -qlp "$rpm" 2>/dev/null)" = "$rpm_files" ] || fail ".rpm ($arch): its files are $(rpm -qlp "$rpm" 2>/dev/null | paste -sd ' ')"
  [ "$(rpm -qdp "$rpm" 2>/dev/null)" = "$(sed -n '/doc\/ostrel\/\|man1/p' <<<"$rpm_files")" ] ||
    fail ".rpm ($arch): its documentation is $(rpm -qdp "$rpm" 2>/dev/null | paste -sd ' ')"
  [ "$(rpm -qLp "$rpm" 2>/dev/null)" = "$(sed -n '/LICENSE\|NOTICES/p' <<<"$rpm_files")" ] ||
    fail ".rpm ($arch): its licence files are $(rpm -qLp "$rpm" 2>/dev/null | paste -sd ' ')"
  requirements=$(rpm -qpR "$rpm" 2>/dev/null)
  if [ -z "$requirements" ] || grep -qv '^rpmlib(' <<<"$requirements"; then
    fail ".rpm ($arch): it requires $(paste -sd ' ' <<<"$requirements")"
  fi
  if ! missing rpm2cpio cpio; then
    for file in bin/ostrel share/doc/ostrel/THIRD-PARTY-NOTICES; do
      rpm2cpio "$rpm" | cpio --quiet -i --to-stdout "./usr/$file" | cmp -s - "$tree/$file" ||
        fail ".rpm ($arch): its /usr/$file is not the tarball's $file"
    done
  fi
  [ "$(rpm -qp --changelog "$rpm" 2>/dev/null | sed '1d; /^$/d')" = "$entry" ] ||
    fail ".rpm ($arch): its changelog is not CHANGELOG.md's entry for $version"
  [ $failures = "$before" ] && pass ".rpm ($arch): fields, files, the tarball's program, CHANGELOG.md's entry, no requirement but rpmlib's"
  if ! missing rpmlint; then
    # Errors fail it; its warnings are printed.
    if rpmlint -r "$root/packaging/ostrel.rpmlintrc" "$rpm" 2>/dev/null | grep -E '(E|W): '; [ "${PIPESTATUS[0]}" = 0 ]; then
      pass ".rpm ($arch): rpmlint finds no error (warnings above)"
    else
      fail ".rpm ($arch): rpmlint (above)"
    fi
  fi
}
# left_behind ROOT: the files of the .rpm still in ROOT, after a line's words.
left_behind() {
  local path left=
  while IFS= read -r path; do
    [ -e "$1$path" ] && left="$left $path"
  done <<<"$rpm_files"
  echo "$left"
}
# rpm_root RPM ARCH RUN: installed into a scratch root with rpm --root, the
# .rpm's program converts, run by RUN (in_chroot or under_qemu), and rpm -e
# leaves nothing. rpm installs a package of another architecture than the
# machine's only with --ignorearch, which is what lets an x86_64 machine test
# the aarch64 one.
rpm_root() {
  local rpm=$1 arch=$2 run=$3 root=$scratch/rpm-root-$2 options=() left
  [ "$arch" = "$(uname -m)" ] || options=(--ignorearch)
  mkdir "$root"
  # Debian's rpm says on standard error that it is not Debian's installer:
  # shown only when the install fails.
  if rpm --root "$root" --initdb 2>"$scratch/rpm.err" && rpm --root "$root" -i "${options[@]}" "$rpm" 2>"$scratch/rpm.err"; then
    if ("$run" "$root" /usr/bin/ostrel); then
      pass ".rpm ($arch): installed with rpm --root${options[*]:+ ${options[*]}}, /usr/bin/ostrel converts ($run)"
    else
      fail ".rpm ($arch): the installed /usr/bin/ostrel does not convert as bin/ostrel does ($run)"
    fi
    rm -f "$root"/tape.* "$root"/run.*
    rpm --root "$root" -e ostrel 2>/dev/null || fail ".rpm ($arch): rpm -e ostrel failed"
    left=$(left_behind "$root")
    if [ -z "$left" ]; then pass ".rpm ($arch): rpm -e leaves nothing behind"; else fail ".rpm ($arch): rpm -e left:$left"; fi
  else
    fail ".rpm ($arch): rpm --root cannot install it without --nodeps:"
    cat "$scratch/rpm.err"
  fi
}
if ! missing rpm; then
  check_rpm "$rpm" x86_64 "$tree"
  check_rpm "$arm_rpm" aarch64 "$arm_tree"
  if ! not_root "installing the .rpm into a scratch root" && ! missing chroot qemu-aarch64-static; then
    rpm_root "$rpm" x86_64 in_chroot
    rpm_root "$arm_rpm" aarch64 under_qemu
  fi
fi

# The README's lines for SUSE and for RHEL and Fedora where local packages
# are checked (localpkg_gpgcheck=1), with the options that let them install
# a package that is not signed; each in a scratch root of its own, with no
# repository.
if ! not_root "installing the .rpm with zypper and dnf" && ! missing zypper dnf; then
  zypper_root=$scratch/zypper-root
  mkdir "$zypper_root"
  # Its own remove is left out: Debian's rpm keeps its database under HOME,
  # where zypper's cache of it does not look, so that it fails after removing.
  if zypper --root "$zypper_root" --non-interactive install --allow-unsigned-rpm "$rpm" >"$scratch/zypper.out" 2>&1 &&
      [ -x "$zypper_root/usr/bin/ostrel" ]; then
    pass ".rpm: zypper install --allow-unsigned-rpm installs it"
  else
    fail ".rpm: the README's zypper line:"
    tail -20 "$scratch/zypper.out"
  fi
  dnf_root=$scratch/dnf-root
  mkdir "$dnf_root"
  printf '[main]\nlocalpkg_gpgcheck=1\nreposdir=/nonexistent\n' >"$scratch/dnf.conf"
  dnf_here() { dnf -y -q --config "$scratch/dnf.conf" --installroot "$dnf_root" --releasever / "$@"; }
  if dnf_here --nogpgcheck install "$rpm" >"$scratch/dnf.out" 2>&1 && [ -x "$dnf_root/usr/bin/ostrel" ] &&
      dnf_here remove ostrel >>"$scratch/dnf.out" 2>&1 && [ -z "$(left_behind "$dnf_root")" ]; then
    pass ".rpm: dnf install --nogpgcheck installs it where local packages are checked, dnf remove removes it"
  else
    fail ".rpm: the README's dnf lines:"
    tail -20 "$scratch/dnf.out"
  fi
fi

# --- The release as build.sh makes it, in a clone of this commit: what it
# refuses, then a signed build from a modified tree with manifests, and a
# rebuild without the key from its signatures.
schemas=${OSTREL_PACKAGE_SCHEMAS:-$root/../shared/package-schemas}
release_checks() {
  local clone=$scratch/release/ostrel next out before signed=$scratch/release/signed package notice file signature
  if ! { git clone -q --no-hardlinks "$root" "$clone" && git -C "$clone" checkout -q --detach "$(git -C "$root" rev-parse HEAD)"; }; then
    fail "release: cannot clone this commit"
    return
  fi
  build_here() { (cd "$clone" && env "$@" bash packaging/build.sh) >"$scratch/release/build.log" 2>&1; }

  # A version whose first three fields are those of the release below it.
  next=${version%.*}.$((${version##*.} + 1))
  sed -i "s/^project(ostrel VERSION $version\$/project(ostrel VERSION $next/" "$clone/CMakeLists.txt"
  sed -i "0,/^## $version\$/s//## $next\\n\\n- A test.\\n\\n## $version/" "$clone/CHANGELOG.md"
  git -C "$clone" -c user.name=test -c user.email=test@example.invalid commit -qam "$next" ||
    { fail "release: cannot commit version $next in the clone"; return; }
  if ! build_here OSTREL_ALLOW_DIRTY= && grep -q "only in its fourth field" "$scratch/release/build.log"; then
    pass "release: build.sh refuses $next after $version, which Windows Installer would not tell apart"
  else
    fail "release: build.sh does not refuse $next after $version:"
    tail -5 "$scratch/release/build.log"
  fi
  git -C "$clone" reset -q --hard HEAD~1

  # A change not committed: refused, then built on request.
  echo "A change not committed." >>"$clone/README.md"
  if ! build_here OSTREL_ALLOW_DIRTY= && grep -q "changes that are not committed" "$scratch/release/build.log" &&
      [ ! -e "$clone/dist" ]; then
    pass "release: build.sh refuses a tree with changes not committed"
  else
    fail "release: build.sh does not refuse a tree with changes not committed:"
    tail -5 "$scratch/release/build.log"
  fi
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$scratch/release/key.pem" -out "$scratch/release/cert.pem" \
    -days 2 -subj "/CN=ostrel throwaway test certificate" -addext extendedKeyUsage=codeSigning 2>/dev/null ||
    { fail "release: openssl cannot make a throwaway certificate"; return; }
  if ! build_here OSTREL_ALLOW_DIRTY=1 OSTREL_SIGN_CERT="$scratch/release/cert.pem" OSTREL_SIGN_KEY="$scratch/release/key.pem" \
      OSTREL_RELEASE_URL="https://example.org/ostrel/$version"; then
    fail "release: the signed build of a modified tree failed:"
    tail -20 "$scratch/release/build.log"
    return
  fi
  out=$clone/dist
  before=$failures
  grep -qx "Commit: .* with changes not committed" "$out/ostrel-$version.buildinfo" || fail "release: the build-info file does not say the tree was modified"
  for package in "ostrel-$version-linux-x86_64.tar.gz" "ostrel-$version-win64.zip"; do
    (cd "$scratch/release" && cmake -E tar xf "$out/$package")
  done
  for notice in "$scratch/release/ostrel-$version-linux-x86_64/share/doc/ostrel/THIRD-PARTY-NOTICES" \
      "$scratch/release/ostrel-$version-win64/THIRD-PARTY-NOTICES"; do
    tr -d '\r' <"$notice" | tr -s ' \n' '  ' | grep "changes that were not committed: that commit is not its complete source code" >/dev/null ||
      fail "release: ${notice#"$scratch/release/"} does not say that the tree was modified"
  done
  [ $failures = "$before" ] && pass "release: OSTREL_ALLOW_DIRTY=1 builds, and the notices and build-info file say the tree was modified"

  # Signed: both signatures verify against the throwaway certificate, and
  # are published beside the packages.
  before=$failures
  for file in "$scratch/release/ostrel-$version-win64/ostrel.exe" "$out/ostrel-$version-win64.msi"; do
    osslsigncode verify -CAfile "$scratch/release/cert.pem" -in "$file" >"$scratch/release/verify.log" 2>&1 ||
      { fail "release: osslsigncode verify ${file##*/}:"; tail -5 "$scratch/release/verify.log"; }
  done
  for signature in "ostrel-$version-win64.exe.sig" "ostrel-$version-win64.msi.sig"; do
    grep -q " $signature\$" "$out/SHA256SUMS" || fail "release: SHA256SUMS does not list $signature"
  done
  [ $failures = "$before" ] && pass "release: the signed ostrel.exe and MSI verify, their signatures are listed in SHA256SUMS"
  echo "-- the hardening of the signed ostrel.exe"
  bash "$root/tests/check_hardening.sh" "$scratch/release/ostrel-$version-win64/ostrel.exe" \
    "$clone/build-release-windows/ostrel_unstripped.exe" || failures=$((failures + 1))
  if (cd "$scratch/release/ostrel-$version-win64" && convert wine ./ostrel.exe && cmp -s tape.oxl "$reference/tape.oxl"); then
    pass "release: the signed ostrel.exe under wine writes the example's list"
  else
    fail "release: the signed ostrel.exe under wine does not write the example's list"
  fi

  # The manifests, against their published schemas, with the packages' checksums.
  if [ ! -d "$schemas" ]; then
    cannot "the manifests are checked against the schemas in $schemas (OSTREL_PACKAGE_SCHEMAS), which are not there"
  elif ! /usr/bin/python3 -c 'import jsonschema, yaml' 2>/dev/null; then
    cannot "the manifests are checked with python3-jsonschema and python3-yaml, which are not installed"
  elif /usr/bin/python3 - "$schemas" "$out" "$version" <<'PYTHON'; then
import hashlib, json, pathlib, sys, zipfile
import jsonschema, yaml
schemas, dist, version = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2]), sys.argv[3]
def schema(name):
    return json.loads((schemas / name).read_text())
def sha256(name):
    return hashlib.sha256((dist / name).read_bytes()).hexdigest()
winget = dist / "winget"
documents = {
    "ostrel.ostrel.yaml": "manifest.version.1.10.0.json",
    "ostrel.ostrel.locale.en-US.yaml": "manifest.defaultLocale.1.10.0.json",
    "ostrel.ostrel.installer.yaml": "manifest.installer.1.10.0.json",
}
errors = []
for document, name in documents.items():
    manifest = yaml.safe_load((winget / document).read_text())
    jsonschema.validate(manifest, schema(name))
    if manifest["PackageVersion"] != version:
        errors.append(f"{document}: PackageVersion {manifest['PackageVersion']}")
scoop = json.loads((dist / "ostrel.json").read_text())
jsonschema.validate(scoop, schema("scoop.schema.json"))
members = zipfile.ZipFile(dist / f"ostrel-{version}-win64.zip").namelist()
for installer in yaml.safe_load((winget / "ostrel.ostrel.installer.yaml").read_text())["Installers"]:
    name = installer["InstallerUrl"].rsplit("/", 1)[1]
    if installer["InstallerSha256"].lower() != sha256(name):
        errors.append(f"winget: the checksum of {name} is not its own")
    for nested in installer.get("NestedInstallerFiles") or []:
        if nested["RelativeFilePath"].replace("\\", "/") not in members:
            errors.append(f"winget: {nested['RelativeFilePath']} is not in the zip")
package = scoop["architecture"]["64bit"]
if package["hash"] != sha256(package["url"].rsplit("/", 1)[1]):
    errors.append("Scoop: the checksum of the zip is not its own")
if f"{package['extract_dir']}/{scoop['bin']}" not in members:
    errors.append(f"Scoop: {package['extract_dir']}/{scoop['bin']} is not in the zip")
for error in errors:
    print(error)
sys.exit(1 if errors else 0)
PYTHON
    pass "release: the winget manifests and the Scoop manifest pass their schemas, with the packages' checksums and the zip's ostrel.exe"
  else
    fail "release: the manifests (above)"
  fi

  # Rebuilt without the key, from the detached signatures alone: the same packages.
  mv "$out" "$signed"
  mkdir "$scratch/release/signatures"
  cp "$signed"/*.sig "$scratch/release/signatures/"
  if build_here OSTREL_ALLOW_DIRTY=1 OSTREL_SIGNATURES="$scratch/release/signatures" &&
      cmp -s "$signed/SHA256SUMS" "$out/SHA256SUMS" && (cd "$out" && sha256sum --quiet -c "$signed/SHA256SUMS"); then
    pass "release: rebuilt without the key, with OSTREL_SIGNATURES, every package and SHA256SUMS are the signed build's"
  else
    fail "release: the rebuild with OSTREL_SIGNATURES differs from the signed build:"
    tail -20 "$scratch/release/build.log"
  fi
}
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  cannot "the release checks build a clone of this commit, and the working tree has changes not committed"
elif ! missing git openssl osslsigncode wine /usr/bin/python3; then
  mkdir "$scratch/release"
  release_checks
fi

# --- The hardening check's self-test: programs built as released (with the
# flags of the build-info file), but the x86_64 one and ostrel.exe with one
# file compiled without the stack protector, and the x86_64 one without stack
# clash protection; the check must fail each, naming the cause.
fooled() { # WHAT EXPECTED PROGRAM CMAKE_OPTIONS...: PROGRAM (ostrel, ostrel.exe) built so
  local what=$1 expected=$2 program=$3 dir=$scratch/fooled-${#fooled_builds[@]}
  shift 3
  fooled_builds+=("$dir")
  if cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >"$dir.log" 2>&1 &&
      cmake --build "$dir" -j "$jobs" --target ostrel ostrel_unstripped >>"$dir.log" 2>&1; then
    if bash "$root/tests/check_hardening.sh" "$dir/$program" "$dir/ostrel_unstripped${program#ostrel}" >"$dir.check" 2>&1; then
      fail "self-test: the hardening check passes $what"
    elif grep -qF -- "$expected" "$dir.check"; then
      pass "self-test: the hardening check fails $what, naming $expected"
    else
      fail "self-test: the hardening check fails $what, but does not name $expected:"
      cat "$dir.check"
    fi
  else
    fail "self-test: cannot build $what:"
    tail -20 "$dir.log"
  fi
}
if ! missing x86_64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix readelf objdump nm; then
  fooled_builds=()
  build_flag() { # ARCHITECTURE FLAGS: the build-info file's CXXFLAGS or LDFLAGS of ARCHITECTURE
    sed -n "/^Build-Flags-$1:/,/^[^ ]/ s/^ $2=//p" "$buildinfo"
  }
  cxxflags=$(build_flag amd64 CXXFLAGS)
  unprotected=$scratch/index_walk_unprotected.cmake
  echo 'set_source_files_properties(src/scan/index_walk.cpp PROPERTIES COMPILE_OPTIONS -fno-stack-protector)' >"$unprotected"
  linux=(-DCMAKE_CXX_COMPILER=x86_64-linux-gnu-g++ -DCMAKE_EXE_LINKER_FLAGS="$(build_flag amd64 LDFLAGS)")
  fooled "the x86_64 program with src/scan/index_walk.cpp compiled -fno-stack-protector" "src/scan/index_walk.cpp" \
    ostrel "${linux[@]}" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_PROJECT_INCLUDE="$unprotected"
  fooled "the x86_64 program without -fstack-clash-protection" "no -fstack-clash-protection" \
    ostrel "${linux[@]}" -DCMAKE_CXX_FLAGS="${cxxflags/ -fstack-clash-protection/}"
  fooled "ostrel.exe with src/scan/index_walk.cpp compiled -fno-stack-protector" "libostrel_core.a(index_walk.cpp.obj)" \
    ostrel.exe -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_CXX_FLAGS="$(build_flag win64 CXXFLAGS)" \
    -DCMAKE_PROJECT_INCLUDE="$unprotected"
fi

# --- The amd64 .deb, installed into this system, used and purged.
if [ "${CI:-}" != true ] && [ "${OSTREL_INSTALL_CHECK:-}" != 1 ]; then
  # Left out by choice, not for want of a tool: a plain skip, never a failure.
  echo "SKIPPED: installing the .deb into this system (dpkg -i, then purge) runs only when CI=true or OSTREL_INSTALL_CHECK=1"
elif not_root "installing the .deb"; then
  :
elif status=$(dpkg-query -W -f '${Status}' ostrel 2>/dev/null) && [ "${status##* }" != not-installed ]; then
  cannot "ostrel is already installed here, and the test would remove it"
elif ! missing dpkg man; then
  installed=yes
  dpkg -i "$deb" >/dev/null
  mkdir "$scratch/deb"
  cd "$scratch/deb" || exit 1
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
