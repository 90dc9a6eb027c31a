#!/usr/bin/env bash
# Builds the release packages into dist/:
#   ostrel-VERSION-win64.zip              ostrel.exe and its text files in one folder
#   ostrel-VERSION-win64.msi              the same files, installed into Program
#                                         Files\ostrel, on the system PATH
#   ostrel-VERSION-linux-x86_64.tar.gz    the installed layout: bin/, share/
#   ostrel-VERSION-linux-aarch64.tar.gz   the same for 64-bit ARM
#   ostrel_VERSION_amd64.deb, ostrel_VERSION_arm64.deb
#   ostrel-VERSION-1.x86_64.rpm, ostrel-VERSION-1.aarch64.rpm
#   ostrel-VERSION.buildinfo              the commit, its date, the build flags
#                                         and the Debian packages that made them
#   SHA256SUMS                            over all of these
# and, when ostrel.exe is signed, the detached signatures of the exe and of
# the MSI (ostrel-VERSION-win64.exe.sig, ostrel-VERSION-win64.msi.sig), also
# in SHA256SUMS; when OSTREL_RELEASE_URL names the folder the packages are
# published in, the winget and Scoop manifests (dist/winget/, dist/ostrel.json).
#
# What it takes from the environment, besides SOURCE_DATE_EPOCH (below):
#   OSTREL_SIGN_CERT, OSTREL_SIGN_KEY  the Authenticode certificate (with its
#       chain) and key that sign ostrel.exe before it is packed, and the MSI:
#       files, or PKCS#11 URIs (pkcs11:...) with OSTREL_SIGN_PKCS11_MODULE
#       naming the token's module
#   OSTREL_SIGNATURES  a folder holding the detached signatures of a signed
#       release, attached instead, so that a rebuild without the key gives the
#       signed packages
#   OSTREL_RELEASE_URL  the download folder, for the manifests
#   OSTREL_ALLOW_DIRTY=1  builds from a tree with changes that are not
#       committed, which it refuses otherwise
# It refuses a version whose first three fields are those of the release
# below it in CHANGELOG.md: Windows Installer compares only those.
# The Linux programs are linked -static-pie: they need no file of the system
# they run on, whatever its C library, and keep address randomisation.
# Needs CMake 3.19 or later, Ninja, g++, g++-aarch64-linux-gnu,
# g++-mingw-w64-x86-64-posix, dpkg-dev and file (dpkg-shlibdeps and file find
# the .deb's dependencies), rpm (rpmbuild), wixl and msitools (the MSI),
# strip-nondeterminism, git, and osslsigncode to sign
# (tests/lib.sh, groups build and packages); it checks them first. Without git
# history it stops, since the packages would carry the time of the build and
# could not match a release's, unless SOURCE_DATE_EPOCH is set. Each build
# folder also gets the program's unstripped twin and its link map
# (CMakeLists.txt), for tests/check_packages.sh.
#
# A release is built from the commit alone: the same commit gives the same
# dist/, byte for byte, wherever and whenever it is built with the same
# Debian packages (packaging/README.md, "Reproducible releases";
# tests/check_reproducible.sh checks it):
#   - nothing of the caller's environment reaches the build: the script runs
#     itself again with none of it (see below), and configures fresh build
#     folders of its own, so that nothing cached there from an earlier
#     configure (another compiler, the sanitizer) is used;
#   - the compilers are called by their full Debian names
#     (x86_64-linux-gnu-g++, and in the toolchain files aarch64-linux-gnu-g++
#     and x86_64-w64-mingw32-g++-posix), from /usr/bin, the build flags are
#     Debian's for each architecture and this script's, and the generator is
#     Ninja (Unix Makefiles give the same bytes, only slower);
#   - every time stamp in the packages is the last commit's (SOURCE_DATE_EPOCH,
#     unless already set): CPack gives it to every member of the zip, the
#     tarball and the .deb, and the changelogs are dated with it;
#   - modes do not depend on the caller's umask, the zip's dates on the time
#     zone, nor the order of SHA256SUMS on the locale;
#   - the binaries carry no build path and ostrel.exe no link time
#     (CMakeLists.txt);
#   - rpmbuild is told to date the .rpm by SOURCE_DATE_EPOCH too
#     (packaging/cpack.cmake);
#   - nothing in a package depends on the file system it was built on (see
#     tidy_packages below);
#   - ostrel-VERSION.buildinfo names the commit and the exact version of each
#     Debian package that shapes the bytes, so that a rebuild that differs can
#     name the cause.
set -euo pipefail

# The environment of a release: PATH holds Debian's folders alone, so that no
# compiler, linker or archiver earlier in the caller's PATH is used; HOME is
# an empty scratch folder (made below), so that no user file applies (an
# ~/.rpmmacros that switches the .rpm's payload, a dpkg-buildflags
# configuration); and of the caller's variables only SOURCE_DATE_EPOCH is
# kept, on purpose: it dates a release, and lets one be rebuilt without its
# git history. Every other variable is dropped: CC and CXX, CFLAGS and the
# other flags, GZIP, TAR_OPTIONS, ZIPOPT, the CMAKE_* generator and toolchain
# variables, the DEB_* variables of dpkg-buildflags, LD_PRELOAD and
# LD_LIBRARY_PATH, and all the rest. Each dropped variable is named, but for
# those of a login session that no tool of the build reads; those that would
# reach the build are named with their value. build.sh's own OSTREL_*
# variables (above) are kept too.
release_path=/usr/sbin:/usr/bin:/sbin:/bin
own='OSTREL_SIGN_CERT|OSTREL_SIGN_KEY|OSTREL_SIGN_PKCS11_MODULE|OSTREL_SIGNATURES|OSTREL_RELEASE_URL|OSTREL_ALLOW_DIRTY'
others=$(compgen -e | grep -vxE "PATH|PWD|OLDPWD|SHLVL|_|SOURCE_DATE_EPOCH|$own" || true)
if [ "$PATH" != "$release_path" ] || [ -n "$others" ]; then
  rest=
  kept=()
  for variable in $(compgen -e); do
    case $variable in
      PATH) echo "build.sh: ignoring PATH=$PATH: the tools are taken from $release_path." ;;
      SOURCE_DATE_EPOCH) echo "build.sh: dating the packages by SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH from the environment." ;;
      OSTREL_SIGN_CERT | OSTREL_SIGN_KEY | OSTREL_SIGN_PKCS11_MODULE | OSTREL_SIGNATURES | \
        OSTREL_RELEASE_URL | OSTREL_ALLOW_DIRTY) kept+=("$variable=${!variable}") ;;
      HOME | USER | LOGNAME | SHELL | PWD | OLDPWD | SHLVL | _ | TERM | COLORTERM | COLUMNS | LINES | \
        LANG | LANGUAGE | LC_* | TZ | HOSTNAME | MAIL | DISPLAY | SSH_* | XDG_* | TMPDIR | CI | \
        DEBIAN_FRONTEND | LS_COLORS | EDITOR | VISUAL | PAGER) ;;
      CC | CXX | CPP | AR | AS | LD | RC | *FLAGS | *FLAGS_* | DEB_* | DPKG_* | CMAKE_* | CPACK_* | \
        GZIP | TAR_OPTIONS | ZIP | ZIPOPT | XZ_* | ZSTD_* | BZIP* | LD_* | GCC_* | COMPILER_PATH | \
        LIBRARY_PATH | CPATH | *_INCLUDE_PATH | RPM* | MAKE* | GIT_* | PERL* | BASH_ENV)
        echo "build.sh: ignoring $variable=${!variable} from the environment." ;;
      *) rest+=" $variable" ;;
    esac
  done
  [ -z "$rest" ] || echo "build.sh: ignoring from the environment too:$rest"
  for file in .rpmmacros .rpmrc .config/rpm .config/dpkg/buildflags.conf; do
    if [ -n "${HOME:-}" ] && [ -e "$HOME/$file" ]; then
      echo "build.sh: ignoring ~/$file: rpmbuild and dpkg-buildflags get a HOME of their own."
    fi
  done
  exec /usr/bin/env -i PATH="$release_path" ${SOURCE_DATE_EPOCH:+"SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH"} \
    "${kept[@]}" /bin/bash "${BASH_SOURCE[0]}"
fi

# The paths given are the caller's, who may have named them from elsewhere.
for variable in OSTREL_SIGN_CERT OSTREL_SIGN_KEY OSTREL_SIGN_PKCS11_MODULE OSTREL_SIGNATURES; do
  value=${!variable:-}
  [[ -z $value || $value == /* || $value == pkcs11:* ]] || export "$variable=$PWD/$value"
done
cd "$(dirname "${BASH_SOURCE[0]}")/.."
# shellcheck source=tests/lib.sh
. tests/lib.sh
umask 022
# C.UTF-8, not C: CPack cannot pack the files of a build folder whose path is
# not ASCII in the C locale.
export LC_ALL=C.UTF-8
# A zip keeps its members' times as DOS dates, which are local time.
export TZ=UTC
scratch=$(mktemp -d /tmp/ostrel-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
export HOME=$scratch/home
mkdir "$HOME"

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
# git reads no user configuration here (HOME is empty), so it is told that
# this checkout, whose build script is running anyway, is safe to read.
git() { command git -c safe.directory="$PWD" "$@"; }
signing=
if [ -n "${OSTREL_SIGN_CERT:-}${OSTREL_SIGN_KEY:-}" ]; then
  if [ -z "${OSTREL_SIGN_CERT:-}" ] || [ -z "${OSTREL_SIGN_KEY:-}" ]; then
    echo "build.sh: signing needs both OSTREL_SIGN_CERT and OSTREL_SIGN_KEY."
    exit 1
  fi
  [ -z "${OSTREL_SIGNATURES:-}" ] ||
    { echo "build.sh: OSTREL_SIGNATURES attaches the signatures of a release, OSTREL_SIGN_KEY makes them: not both."; exit 1; }
  signing=sign
elif [ -n "${OSTREL_SIGNATURES:-}" ]; then
  [ -d "$OSTREL_SIGNATURES" ] || { echo "build.sh: OSTREL_SIGNATURES=$OSTREL_SIGNATURES is not a folder."; exit 1; }
  signing=attach
fi
if [ -n "$signing" ] && ! command -v osslsigncode >/dev/null; then
  echo "build.sh signs with osslsigncode, which is not installed (Debian: osslsigncode)."
  exit 1
fi

# Windows Installer tells versions apart by their first three fields alone:
# an MSI whose version differs from the installed one in the fourth field
# only does not replace it, and both stay registered. So a release changes
# one of the first three fields; the release before this one is the entry
# below this version's in CHANGELOG.md.
version=$(sed -n 's/^project(ostrel VERSION \([0-9.]*\)$/\1/p' CMakeLists.txt)
previous=$(awk -v heading="## $version" '$0 == heading { found = 1; next } found && /^## / { print $2; exit }' CHANGELOG.md)
if [ -n "$previous" ] && [ "$(cut -d. -f1-3 <<<"$version")" = "$(cut -d. -f1-3 <<<"$previous")" ]; then
  echo "build.sh: version $version differs from $previous, the release below it in CHANGELOG.md,"
  echo "only in its fourth field, which Windows Installer does not compare: its MSI would install"
  echo "beside $previous instead of replacing it. Change one of the first three fields."
  exit 1
fi

commit="none (not built from a git checkout)"
if [ -e .git ] && head=$(git rev-parse HEAD 2>/dev/null); then
  commit=$head
  changes=$(git status --porcelain --untracked-files=no)
  if [ -n "$changes" ]; then
    if [ "${OSTREL_ALLOW_DIRTY:-}" != 1 ]; then
      echo "build.sh: these files have changes that are not committed:"
      git status --porcelain --untracked-files=no | sed 's/^/  /'
      echo "A release is built from a commit, its complete source. Commit them, or set"
      echo "OSTREL_ALLOW_DIRTY=1 to build anyway: the packages then say that the tree was modified."
      exit 1
    fi
    commit="$head with changes not committed"
  fi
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

# owners FILE...: the Debian packages that hold the FILEs (and the files
# their symbolic links lead to), one a line; it fails for a file that no
# package holds, whose version could not be recorded. dpkg knows a file by
# the path its package gave it, which on a merged /usr may have or lack the
# /usr in front. dpkg-query is asked once, as it reads its whole database
# each time.
owners() {
  local file path paths=() listing line missing=
  local -A held=()
  for file in "$@"; do
    # The file as named, in a folder without .. or links, and where it leads.
    for path in "$(readlink -f "$(dirname "$file")")/${file##*/}" "$(readlink -f "$file")"; do
      paths+=("$path" "${path#/usr}" "/usr${path#/usr}")
    done
  done
  listing=$(dpkg-query -S "${paths[@]}" 2>/dev/null | grep -v '^diversion ') || true
  while IFS= read -r line; do
    [ -z "$line" ] || held[${line#*: }]=1
  done <<<"$listing"
  for path in "${paths[@]}"; do
    [ "$path" = "/usr${path#/usr}" ] || continue # one check for each path's variants
    [ -n "${held[$path]:-}${held[${path#/usr}]:-}" ] || missing+=" $path"
  done
  if [ -n "$missing" ]; then
    echo "build.sh: in no Debian package, so the build-info file could not name it:$missing" >&2
    return 1
  fi
  sed 's/: .*//; s/, /\n/g' <<<"$listing" | sed 's/:.*//'
}

# authenticode FILE SIGNATURE: signs FILE (ostrel.exe, the MSI) in place and
# writes its detached signature to dist/SIGNATURE, or attaches
# OSTREL_SIGNATURES/SIGNATURE to it and copies that to dist/; without a key
# or signatures it leaves FILE as it is. The signature is dated
# SOURCE_DATE_EPOCH, so that signing the same file again gives the same bytes,
# and attaching the signature to the same file built again gives the signed
# file.
authenticode() {
  local file=$1 signature=$2 key=()
  case $signing in
    sign)
      if [[ $OSTREL_SIGN_KEY == pkcs11:* ]]; then
        key=(-pkcs11module "${OSTREL_SIGN_PKCS11_MODULE:?a pkcs11: key needs OSTREL_SIGN_PKCS11_MODULE}"
             -key "$OSTREL_SIGN_KEY")
      else
        key=(-key "$OSTREL_SIGN_KEY")
      fi
      if [[ $OSTREL_SIGN_CERT == pkcs11:* ]]; then key+=(-pkcs11cert "$OSTREL_SIGN_CERT"); else key+=(-certs "$OSTREL_SIGN_CERT"); fi
      osslsigncode sign "${key[@]}" -h sha256 -time "$SOURCE_DATE_EPOCH" -n ostrel -in "$file" -out "$file.signed" >/dev/null
      mv "$file.signed" "$file"
      osslsigncode extract-signature -in "$file" -out "dist/$signature" >/dev/null
      echo "build.sh: signed ${file##*/}; its signature is dist/$signature" ;;
    attach)
      [ -f "$OSTREL_SIGNATURES/$signature" ] || { echo "build.sh: OSTREL_SIGNATURES has no $signature."; exit 1; }
      # osslsigncode then checks the signer's chain against the system's
      # certificates, and fails when they do not hold its root, but has
      # attached it: whether it matches is for SHA256SUMS to tell.
      osslsigncode attach-signature -sigin "$OSTREL_SIGNATURES/$signature" -in "$file" -out "$file.signed" \
        >"$scratch/attach.log" 2>&1 || true
      [ -s "$file.signed" ] || { cat "$scratch/attach.log"; echo "build.sh: cannot attach $signature."; exit 1; }
      mv "$file.signed" "$file"
      cp "$OSTREL_SIGNATURES/$signature" dist/
      echo "build.sh: attached $signature to ${file##*/}" ;;
  esac
}

# package BUILD_FOLDER CPACK_GENERATORS CMAKE_OPTIONS...: a Release build of
# the program alone, of its unstripped twin and of the manual page (made from
# REFERENCE.md at build time), in a fresh folder, packed
# into dist/ (ostrel.exe signed first, when there is a key or signature). The
# packages name the static C library linked in (packaging/staging.cmake),
# which the twin's link map shows: libc.a for Linux, mingw-w64's
# libmingwex.a for Windows; package leaves its source package and version in
# c_library_source. That is the source of the library's code: a cross
# build's library (libc6-dev-arm64-cross) comes from a source package that
# only repackages it (cross-toolchain-base), and names in its own Built-Using
# the glibc it holds.
package() {
  local dir=$1 generators generator library c_library copyright
  IFS=';' read -ra generators <<<"$2"
  shift 2
  echo "== $dir"
  rm -rf "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" >/dev/null
  cmake --build "$dir" -j "$jobs" --target ostrel ostrel_unstripped manual_page
  [ ! -f "$dir/ostrel.exe" ] || authenticode "$dir/ostrel.exe" "ostrel-$version-win64.exe.sig"
  library=$(sed -n 's/^LOAD \(\/.*\/\(libc\|libmingwex\)\.a\)$/\1/p' "$dir/ostrel_unstripped.map" | head -n 1)
  library=$(owners "$library" | head -n 1)
  c_library=$(dpkg-query -W -f '${Package} ${Version}' "$library")
  c_library_source=$(dpkg-query -W -f '${Built-Using}' "$library" | sed -n 's/\(^\|.*, \)glibc (= \([^)]*\)).*/glibc \2/p')
  [ -n "$c_library_source" ] || c_library_source=$(dpkg-query -W -f '${source:Package} ${source:Version}' "$library")
  # Its notices, as its package gives them, for the notice of a Linux program.
  copyright=/usr/share/doc/$library/copyright
  copyrights+=("$copyright")
  for generator in "${generators[@]}"; do
    # CPack's RPM generator refuses a packages folder whose path has a
    # space, so every package is staged and packed in a scratch folder.
    rm -rf "$scratch/packages"
    cpack --config "$dir/CPackConfig.cmake" -G "$generator" -B "$scratch/packages" \
      -D "OSTREL_C_LIBRARY=$c_library" -D "OSTREL_C_LIBRARY_SOURCE=$c_library_source" \
      -D "OSTREL_C_LIBRARY_COPYRIGHT=$copyright" -D "OSTREL_COMMIT=$commit"
    find "$scratch/packages" -maxdepth 1 -type f -exec mv -t dist {} +
  done
}
copyrights=()

# Debian's build flags with all its hardening. Not its path maps: they go
# unquoted into the flags, which breaks a build in a folder whose name has a
# space, and CMakeLists.txt maps the source folder for Release anyway.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all reproducible=-fixfilepath,-fixdebugpath"
# flags ARCHITECTURE: sets compile_flags and link_flags for a static Linux
# program for that Debian architecture: Debian's, hardening included
# (fortified calls, a stack protector, relocations read-only and bound at
# start), and stack clash protection, which Debian 12's dpkg-buildflags does
# not add. For win64, ostrel.exe: the stack protector and fortified calls,
# whose checking functions are GCC's libssp, linked statically as the
# toolchain file links everything (-static), so that the exe needs no DLL
# but the system's; and -g for its twin's debug information, which the
# stripped exe does not hold (its bytes are those of a build without it).
flags() {
  if [ "$1" = win64 ]; then
    compile_flags="-g -fstack-protector-strong -D_FORTIFY_SOURCE=2"
    link_flags=$(sed -n 's/^set(CMAKE_EXE_LINKER_FLAGS_INIT "\(.*\)")$/\1/p' cmake/mingw-w64-x86_64.cmake)
    return
  fi
  buildflag() { DEB_HOST_ARCH=$1 dpkg-buildflags --get "$2"; }
  compile_flags="$(buildflag "$1" CPPFLAGS) $(buildflag "$1" CXXFLAGS) -fstack-clash-protection"
  link_flags="$(buildflag "$1" LDFLAGS) -static-pie"
}
# linux_package BUILD_FOLDER DEBIAN_ARCHITECTURE CMAKE_OPTIONS...: the tar.gz,
# the .deb and the .rpm of a static Linux program; built_using[ARCHITECTURE]
# is the .deb's Built-Using field.
declare -A built_using
linux_package() {
  local dir=$1 architecture=$2
  shift 2
  flags "$architecture"
  package "$dir" "TGZ;DEB;RPM" -DCMAKE_CXX_FLAGS="$compile_flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" "$@"
  built_using[$architecture]="${c_library_source% *} (= ${c_library_source#* })"
}

# CPack adds the members of the tarball and of the zip in the order in which
# the file system lists the staged files (ext4 orders them by a hash seeded
# per file system), and the .deb's Installed-Size counts each folder at the
# size its file system gives it (4 KiB on ext4, less elsewhere). Debian's
# tools put the packages in dist/ right:
#   tar.gz  repacked by GNU tar, members in name order, owned by root
#   zip     strip-nondeterminism: members in name order, times and modes fixed
#   .deb    Installed-Size counted as dpkg-gencontrol counts it (each file in
#           KiB rounded up, each folder 1), Built-Using added (the source
#           package of the C library that the program holds, which CPack has
#           no field for), then repacked by dpkg-deb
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
    sed -i -e "s/^Installed-Size: .*/Installed-Size: $size/" \
      -e "/^Installed-Size: /a Built-Using: ${built_using[$(dpkg-deb --field "$package" Architecture)]}" "$tree/DEBIAN/control"
    chmod 0755 "$tree" # the package's ./, which mktemp made 0700
    dpkg-deb --root-owner-group -Zgzip -z9 --build "$tree" "$package" >/dev/null
    rm -rf "$tree"
  done
}

# write_buildinfo: dist/ostrel-VERSION.buildinfo, in the form of Debian's
# .buildinfo files: the commit and its date, the build flags of each Linux
# program, the source package of the C library each one holds, and the exact
# version of every Debian package whose files made the bytes. Those are the
# compilers with their own programs, the headers they read and the libraries
# and start files they linked (from the twins' link maps), CMake and its
# archive library, dpkg, rpm, gzip, tar and strip-nondeterminism, with the
# compression libraries that they use. A rebuild on other versions of these may give other bytes;
# tests/check_reproducible.sh compares this file first, to name the cause.
write_buildinfo() {
  local version dir programs compiler tool files=() packages architecture signer
  version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build-release/CPackConfig.cmake)
  for dir in build-release build-release-aarch64 build-release-windows; do
    # The compiler, its archiver and the resource compiler, as CMake found them.
    mapfile -t programs < <(sed -n 's/^set(CMAKE_\(CXX_COMPILER\|CXX_COMPILER_AR\|CXX_COMPILER_RANLIB\|RC_COMPILER\) "\(.*\)")$/\2/p' \
      "$dir"/CMakeFiles/*/CMake*Compiler.cmake)
    compiler=${programs[0]}
    # The programs that the compiler runs, the headers that it read (as
    # Ninja recorded them), and the start files and libraries that it linked.
    for tool in "${programs[@]}" cc1plus collect2 lto1 lto-wrapper as ld; do
      [[ $tool == */* ]] || tool=$("$compiler" -print-prog-name="$tool")
      [[ $tool == /* ]] || tool=$(command -v "$tool")
      files+=("$tool")
    done
    mapfile -t -O ${#files[@]} files < <(ninja -C "$dir" -t deps | sed -n 's/^ *\(\/usr\/.*\)/\1/p' | sort -u
      sed -n 's/^LOAD \(\/usr\/.*\)/\1/p' "$dir/ostrel_unstripped.map")
  done
  signer=()
  [ -z "$signing" ] || signer=(osslsigncode)
  for tool in cmake cpack dpkg-buildflags dpkg-deb rpmbuild gzip tar strip-nondeterminism wixl msibuild "${signer[@]}"; do
    files+=("$(command -v "$tool")")
  done
  files+=("${copyrights[@]}")
  mapfile -t -O ${#files[@]} files < <(ldd "$(command -v cmake)" "$(command -v rpmbuild)" "$(command -v dpkg-deb)" \
      "$(command -v wixl)" "$(command -v msibuild)" ${signer[@]:+"$(command -v osslsigncode)"} |
    sed -n 's/^\t\(libarchive\|libz\|liblzma\|libbz2\|librpm\|libmsi\|libgcab\|libgsf\|libcrypto\)[^ ]* => \(\/[^ ]*\) .*/\2/p'
    perl -MArchive::Zip -MFile::StripNondeterminism -e 'print "$_\n" for @INC{"Archive/Zip.pm", "File/StripNondeterminism.pm"}')
  packages=$(owners "${files[@]}" | sort -u)
  {
    echo "Source: ostrel"
    echo "Version: $version"
    echo "Commit: $commit"
    echo "Source-Date-Epoch: $SOURCE_DATE_EPOCH"
    echo "Build-Origin: $(. /etc/os-release && echo "$PRETTY_NAME")"
    echo "Build-Architecture: $(dpkg --print-architecture)"
    for architecture in amd64 arm64 win64; do
      flags "$architecture"
      echo "Build-Flags-$architecture:"
      echo " CXXFLAGS=$compile_flags"
      echo " LDFLAGS=$link_flags"
      [ "$architecture" = win64 ] || echo "Built-Using-$architecture: ${built_using[$architecture]}"
    done
    echo "Installed-Build-Depends:"
    # shellcheck disable=SC2086 # one package name a word
    dpkg-query -W -f '${Package} (= ${Version})\n' $packages | sed 's/^/ /; $!s/$/,/'
  } >"dist/ostrel-$version.buildinfo"
}

# make_msi: ostrel-VERSION-win64.msi, holding the zip's files
# (packaging/msi.cmake), signed as ostrel.exe was.
make_msi() {
  local tree=$scratch/msi msi=$PWD/dist/ostrel-$version-win64.msi
  rm -rf "$tree"
  mkdir "$tree"
  (cd "$tree" && cmake -E tar xf "$OLDPWD/dist/ostrel-$version-win64.zip")
  cmake -D "VERSION=$version" -D "FOLDER=$tree/ostrel-$version-win64" -D "OUTPUT=$msi" -P packaging/msi.cmake
  authenticode "$msi" "ostrel-$version-win64.msi.sig"
}

# write_manifests: for the zip and the MSI published in the folder
# OSTREL_RELEASE_URL, with their checksums from SHA256SUMS, the winget
# manifests (version 1.10.0, in three files: the version, its default locale
# and the installers, the zip's ostrel.exe as a portable program and the MSI
# with its product code) in dist/winget/, and the Scoop manifest
# dist/ostrel.json, whose autoupdate takes the next version's checksum from
# the SHA256SUMS beside it. A version in the address is the version's own.
write_manifests() {
  local url=${OSTREL_RELEASE_URL%/} zip=ostrel-$version-win64.zip msi=ostrel-$version-win64.msi
  local id=ostrel.ostrel common zip_sum msi_sum product_code copyright next_url
  zip_sum=$(awk -v name="$zip" '$2 == name { print toupper($1) }' dist/SHA256SUMS)
  msi_sum=$(awk -v name="$msi" '$2 == name { print toupper($1) }' dist/SHA256SUMS)
  product_code=$(msiinfo export "dist/$msi" Property | sed -n 's/^ProductCode\t\([^\r]*\)\r*$/\1/p')
  copyright=$(grep -m1 '^Copyright ' LICENSE)
  next_url=${url//"$version"/\$version}
  common="PackageIdentifier: $id
PackageVersion: $version"
  mkdir dist/winget
  cat >"dist/winget/$id.yaml" <<EOF
$common
DefaultLocale: en-US
ManifestType: version
ManifestVersion: 1.10.0
EOF
  cat >"dist/winget/$id.locale.en-US.yaml" <<EOF
$common
PackageLocale: en-US
Publisher: The ostrel authors
PackageName: ostrel
License: MIT
Copyright: $copyright
ShortDescription: LTFS index to OXL file list converter
Moniker: ostrel
Tags:
- ltfs
- tape
- oxl
- csv
ManifestType: defaultLocale
ManifestVersion: 1.10.0
EOF
  cat >"dist/winget/$id.installer.yaml" <<EOF
$common
Installers:
- Architecture: x64
  InstallerType: zip
  NestedInstallerType: portable
  NestedInstallerFiles:
  - RelativeFilePath: ostrel-$version-win64\ostrel.exe
    PortableCommandAlias: ostrel
  InstallerUrl: $url/$zip
  InstallerSha256: $zip_sum
- Architecture: x64
  InstallerType: msi
  Scope: machine
  InstallerUrl: $url/$msi
  InstallerSha256: $msi_sum
  ProductCode: '$product_code'
ManifestType: installer
ManifestVersion: 1.10.0
EOF
  cat >dist/ostrel.json <<EOF
{
    "version": "$version",
    "description": "LTFS index to OXL file list converter",
    "homepage": "$url",
    "license": "MIT",
    "architecture": {
        "64bit": {
            "url": "$url/$zip",
            "hash": "${zip_sum,,}",
            "extract_dir": "ostrel-$version-win64"
        }
    },
    "bin": "ostrel.exe",
    "autoupdate": {
        "architecture": {
            "64bit": {
                "url": "$next_url/ostrel-\$version-win64.zip",
                "extract_dir": "ostrel-\$version-win64",
                "hash": {
                    "url": "\$baseurl/SHA256SUMS",
                    "regex": "([a-fA-F0-9]{64})\\\\s+\\\\*?\$basename"
                }
            }
        }
    }
}
EOF
  echo "build.sh: the winget manifests are in dist/winget/, the Scoop manifest is dist/ostrel.json"
}

rm -rf dist
mkdir dist
linux_package build-release amd64 -DCMAKE_CXX_COMPILER=x86_64-linux-gnu-g++
linux_package build-release-aarch64 arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
# The zip's folder holds ostrel.exe beside the text files.
flags win64
package build-release-windows ZIP -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_CXX_FLAGS="$compile_flags" \
  -DCMAKE_INSTALL_BINDIR=. -DCMAKE_INSTALL_DOCDIR=.
tidy_packages
make_msi
write_buildinfo
(cd dist && sha256sum -- * >SHA256SUMS)
[ -z "${OSTREL_RELEASE_URL:-}" ] || write_manifests
ls -l dist
