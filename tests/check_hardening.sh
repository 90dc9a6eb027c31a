#!/usr/bin/env bash
# Checks that a release program keeps its hardening, with readelf and objdump
# alone:
#   bash tests/check_hardening.sh PROGRAM [UNSTRIPPED_TWIN]
# An ELF program (the static Linux ones) must be
#   position independent    of type DYN, so that it is loaded at a random address
#   bound at start          BIND_NOW, so that its relocations are all made
#                           before it runs ...
#   with RELRO              ... and then made read-only (a GNU_RELRO segment)
#   without executable stack  a GNU_STACK segment that is not executable
# The stack protector and the fortified calls cannot be seen in the program
# itself: it is stripped, and being static it calls the C library's
# functions directly, not through named imports, so nothing names what a
# call reaches (hardening-check, which looks for those names, finds neither).
# UNSTRIPPED_TWIN is the same program linked from the same objects with the
# same flags, but keeping its symbols and its link map
# (UNSTRIPPED_TWIN's folder/ostrel_unstripped.map; CMakeLists.txt). Every
# section that the twin loads must be the program's, byte for byte; then, in
# ostrel's own code (the code the link map places from ostrel's objects, not
# from the libraries under /usr), there must be
#   the stack protector     a call to __stack_chk_fail
#   fortified calls         a call to a checking function (__vsnprintf_chk ...)
#   no unfortified printf   none to the printf family, which _FORTIFY_SOURCE=2
#                           always turns into its checking variant
# The twin's debug information (DWARF, from -g) records the options that
# compiled each of its units (DW_AT_producer): every unit of a file under
# src/ must have been compiled with -fstack-protector-strong as its last
# stack protector option and, on Linux, with -fstack-clash-protection, so
# that one file compiled without them cannot hide behind the others; the
# unit that link-time optimisation adds (<artificial>) records the link's
# options, and is passed over. And the walk's functions that hold buffers on
# their stack (scan_directory, scan_file, read_value) must each call
# __stack_chk_fail.
# A PE program (ostrel.exe) must have in its DllCharacteristics
# DYNAMIC_BASE (ASLR), HIGH_ENTROPY_VA (ASLR over the 64-bit address space)
# and NX_COMPAT (DEP), a .reloc section, without which Windows cannot move
# it, and import from Windows' own DLLs alone. Its twin (ostrel_unstripped.exe
# beside ostrel.exe) is read as the ELF one is, but for two things: GCC
# writes no debug information into a COFF object compiled for link-time
# optimisation until the link, so the twin's only unit of ostrel's code is
# the <artificial> one, and each object's options are read instead from the
# record that GCC keeps of them in the object, for the objects that the
# twin's link map shows; and Windows has no stack clash protection to ask
# for (its stack is probed page by page anyway, by ___chkstk_ms).
# Prints PASS or FAIL for each check; exits 1 when one failed, 2 when a tool
# is missing.
set -uo pipefail
if [ $# = 0 ] || [ $# -gt 2 ]; then
  echo "usage: check_hardening.sh PROGRAM [UNSTRIPPED_TWIN]" >&2
  exit 2
fi
program=$1 twin=${2:-}
name=${program##*/}
failures=0
check() { # WHAT CONDITION...: PASS or FAIL for WHAT, as CONDITION holds
  local what=$1
  shift
  if "$@"; then echo "PASS $name: $what"; else echo "FAIL $name: $what"; failures=$((failures + 1)); fi
}
need() {
  command -v "$1" >/dev/null || { echo "check_hardening.sh needs $1, which is not installed"; exit 2; }
}
need readelf

# units: "NAME<tab>PRODUCER" for each compilation unit in the twin's DWARF.
units() {
  "${dwarf[@]}" "$twin" 2>/dev/null | awk '
    /^ <0>/ { if (name != "") print name "\t" producer; name = producer = ""; in_unit = /DW_TAG_compile_unit/; next }
    /^ <[1-9]/ { in_unit = 0 }
    in_unit && /DW_AT_(name|producer)/ {
      value = $0; sub(/^[^:]*: (\(indirect[^)]*\): )?/, "", value)
      if ($0 ~ /DW_AT_name/) name = value; else producer = value
    }
    END { if (name != "") print name "\t" producer }'
}
# last_protector OPTIONS...: the last of the stack protector options.
last_protector() {
  tr ' ' '\n' <<<"$*" | grep -E '^-f(no-)?stack-protector' | tail -n 1
}
# lto_units: "OBJECT<tab>OPTIONS" for each of ostrel's objects that the
# twin's link map loads from its build folder (CMakeFiles/.../main.cpp.obj,
# or a member of ostrel's own archive, libostrel_core.a(index_walk.cpp.obj)),
# from the options that GCC records in an object compiled for link-time
# optimisation (its section .gnu.lto_.opts, the options quoted one by one);
# an object compiled otherwise has a unit of its own in the twin's DWARF.
lto_units() {
  local folder=${twin%/*} work entry member
  work=$(mktemp -d)
  while read -r entry; do
    case $entry in
      *')') member=${entry#*(} && ar p "$folder/${entry%%(*}" "${member%)}" >"$work/object" ;;
      *) cp "$folder/$entry" "$work/object" ;;
    esac
    : >"$work/options"
    x86_64-w64-mingw32-objcopy -O binary --only-section=.gnu.lto_.opts "$work/object" "$work/options" 2>/dev/null
    [ ! -s "$work/options" ] || printf '%s\t%s\n' "$entry" "$(tr -d "'\000" <"$work/options")"
  done < <(sed -n 's/^\(LOAD \)\{0,1\}\([^ /][^ ]*\.obj)\{0,1\}\)$/\2/p' "$folder/ostrel_unstripped.map" | sort -u)
  rm -rf "$work"
}
pe_units() { units; lto_units; }
# compiled_hardened CLASH UNITS: every unit that the function UNITS lists of
# ostrel's sources (a file under src/, or one of ostrel's objects) was
# compiled with -fstack-protector-strong last, and with
# -fstack-clash-protection when CLASH is yes. Names those that were not.
compiled_hardened() {
  local ours name producer bad=
  ours=$("$2" | awk -F '\t' '$1 ~ /(^|\/)src\// || $1 ~ /\.obj\)?$/')
  [ -n "$ours" ] || { echo "  no unit of ostrel's sources found"; return 1; }
  while IFS=$'\t' read -r name producer; do
    if [ "$(last_protector "$producer")" != -fstack-protector-strong ]; then
      bad+=" $name (${producer:-no options recorded})"
    elif [ "$1" = yes ] && ! grep -qw -- -fstack-clash-protection <<<"$producer"; then
      bad+=" $name (no -fstack-clash-protection)"
    fi
  done <<<"$ours"
  [ -z "$bad" ] || { echo "  compiled without them:$bad"; return 1; }
}
# guarded FUNCTION: FUNCTION (ostrel's, static) calls __stack_chk_fail in the
# twin. It is read from its address over its size where the symbol has one
# (ELF; the link-time optimiser's local labels may stand inside it), else up
# to the next symbol (PE).
guarded() {
  local symbol address size range
  read -r address size symbol < <("$nm" -S "$twin" | awk -v pattern="^_ZL?[0-9]+$1[A-Z]" \
    '$NF ~ pattern { print $1, (NF == 4 ? $2 : "-"), $NF; exit }')
  [ -n "$symbol" ] || return 1
  range=(--disassemble="$symbol")
  [ "$size" = - ] || range=(--start-address=$((16#$address)) --stop-address=$((16#$address + 16#$size)))
  # grep reads it all: a grep -q that stopped early would fail the pipeline
  # (pipefail) with objdump's SIGPIPE.
  "$objdump" -d --no-show-raw-insn "${range[@]}" "$twin" | grep -E '[[:space:]]<__stack_chk_fail>$' >/dev/null
}
# protected_functions: the walk's functions that keep buffers on the stack.
protected_functions() {
  local function
  for function in scan_directory scan_file read_value; do
    check "stack protector in $function (calls __stack_chk_fail)" guarded "$function"
  done
}

if ! header=$(readelf -hW "$program" 2>/dev/null); then
  objdump=x86_64-w64-mingw32-objdump nm=x86_64-w64-mingw32-nm
  dwarf=("$objdump" --dwarf=info)
  need $objdump
  pe=$($objdump -p "$program") || { echo "FAIL $name: neither ELF nor PE"; exit 1; }
  flags=$(sed -n '/^DllCharacteristics/,/^[A-Z]/p' <<<"$pe")
  for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    check "$flag" grep -qw "$flag" <<<"$flags"
  done
  check "a .reloc section" grep -q ' \.reloc ' < <($objdump -h "$program")
  # Windows' own DLLs; the runtime's (libssp-0.dll, libstdc++-6.dll,
  # libwinpthread-1.dll) are not on a Windows machine.
  dlls=$(sed -n 's/^\tDLL Name: //p' <<<"$pe" | paste -sd ' ')
  foreign=$(tr ' ' '\n' <<<"$dlls" | grep -viE '^(kernel32|msvcrt|shell32|advapi32|user32|ntdll|bcrypt)\.dll$' | paste -sd ' ')
  check "imports from Windows' own DLLs alone ($dlls)${foreign:+, not $foreign}" [ -z "$foreign" ]
  if [ -n "$twin" ]; then
    check "every object of ostrel's compiled with -fstack-protector-strong" compiled_hardened no pe_units
    protected_functions
  fi
  [ $failures = 0 ]
  exit
fi

check "position independent (ELF type DYN)" grep -qE '^ *Type: *DYN' <<<"$header"
check "bound at start (BIND_NOW)" grep -qE '\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) .*NOW' < <(readelf -dW "$program")
segments=$(readelf -lW "$program")
check "relocations read-only after start (GNU_RELRO)" grep -q '^ *GNU_RELRO ' <<<"$segments"
# The flags are the segment's seventh column: RW, or RWE for an executable stack.
check "a stack that is not executable (GNU_STACK RW)" grep -qE '^ *GNU_STACK( +[^ ]+){5} +RW +' <<<"$segments"
[ -n "$twin" ] || { [ $failures = 0 ]; exit; }

# loaded FILE: "name offset size" for each section that FILE loads into memory
# (flag A) and holds bytes of (not NOBITS), but the build ID, a hash of the
# whole file, symbols and all.
loaded() {
  readelf -SW "$1" | sed -n 's/^ *\[ *[0-9]*\] //p' |
    awk '$2 != "NOBITS" && $7 ~ /A/ && $1 != ".note.gnu.build-id" { print $1, $4, $5 }'
}
same_as_twin() {
  local section offset size twin_offset
  [ "$(loaded "$program" | awk '{ print $1, $3 }')" = "$(loaded "$twin" | awk '{ print $1, $3 }')" ] || return 1
  while read -r section offset size; do
    twin_offset=$(loaded "$twin" | awk -v s="$section" '$1 == s { print $2 }')
    cmp -s -n $((16#$size)) -i $((16#$offset)):$((16#$twin_offset)) "$program" "$twin" || return 1
  done < <(loaded "$program")
}
check "its twin $twin loads the same bytes" same_as_twin

case $(sed -n 's/^ *Machine: *//p' <<<"$header") in
  *X86-64*) objdump=objdump nm=nm ;;
  AArch64) objdump=aarch64-linux-gnu-objdump nm=aarch64-linux-gnu-nm ;;
  *) echo "FAIL $name: no objdump known for its machine"; exit 1 ;;
esac
need "$objdump"
dwarf=(readelf --debug-dump=info)
check "every unit of src/ compiled with -fstack-protector-strong and -fstack-clash-protection" compiled_hardened yes units
protected_functions
map=${twin%/*}/ostrel_unstripped.map
# The code input sections of the map (" .text NAME  ADDRESS  SIZE  FILE", the
# name alone on its line when it is long) that come from ostrel's objects:
# those of the build, and the link-time optimiser's, which GCC makes under
# /tmp; the libraries and start files are under /usr.
ranges=$(awk '/^ \.text/ { if (NF >= 4) { if ($4 !~ /^\/usr\// && $3 != "0x0") print $2, $3; next } long = 1; next }
              long && NF == 3 && $1 ~ /^0x/ { if ($3 !~ /^\/usr\// && $2 != "0x0") print $1, $2 }
              { long = 0 }' "$map")
# What ostrel's own code refers to: call and jump targets, and data, by name.
targets=$(while read -r start size; do
            "$objdump" -d --no-show-raw-insn --start-address=$((start)) --stop-address=$((start + size)) "$twin"
          done <<<"$ranges" | grep -oE '<[^>+]+' | tr -d '<' | sort -u)
check "ostrel's own code found in the twin's link map" [ -n "$ranges" ]
check "stack protector in ostrel's code (calls __stack_chk_fail)" grep -qx __stack_chk_fail <<<"$targets"
check "fortified calls in ostrel's code ($(grep -E '^_*[a-z0-9_]+_chk$' <<<"$targets" | paste -sd ' '))" \
  grep -qE '^_*[a-z0-9_]+_chk$' <<<"$targets"
unfortified=$(grep -E '^_*(IO_)?v?(s|sn|f|d|as)?printf$' <<<"$targets" | paste -sd ' ')
check "no unfortified printf in ostrel's code${unfortified:+ (calls $unfortified)}" [ -z "$unfortified" ]
[ $failures = 0 ]
