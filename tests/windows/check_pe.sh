#!/usr/bin/env bash
# Checks the DLL file itself, from the headers objdump reads out of it:
#   check_pe.sh OBJDUMP DLL i386|x86-64 [ORDINAL:NAME...]
# - machine type and format (PE32 for i386, PE32+ for x86-64), and a DLL;
# - the export table exactly: the DLL's own file name, ordinal base 1, and
#   the exports given (by default those of KESTRAVOL.dll: 1:GetDStdDev
#   2:GetMeanVal 3:GetVNormal 4:GetVSmooth 5:ArrSmtNorm), no decorations, no
#   forwarders;
# - imports from system DLLs only (no GCC, C++ or threading runtime DLL).
set -uo pipefail

if (($# < 3)); then
  echo "usage: $0 OBJDUMP DLL i386|x86-64 [ORDINAL:NAME...]" >&2
  exit 2
fi
objdump=$1 dll=$2 machine=$3
shift 3
if (($# == 0)); then set -- 1:GetDStdDev 2:GetMeanVal 3:GetVNormal 4:GetVSmooth 5:ArrSmtNorm; fi
want_name=$(basename "$dll")
want_count=$#
want=$(printf '%s\n' "$@" | tr ':' ' ')
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

if ! dump=$("$objdump" -p "$dll" 2>&1); then
  echo "FAIL: $objdump -p $dll failed:"
  echo "$dump"
  exit 1
fi

case $machine in
  i386) want_format=pei-i386 want_magic="010b	(PE32)" want_machine=014c ;;
  x86-64) want_format=pei-x86-64 want_magic="020b	(PE32+)" want_machine=8664 ;;
  *) echo "unknown machine $machine" >&2; exit 2 ;;
esac

# Machine type: objdump's format name, the optional header's magic, and the
# COFF header's machine field read straight from the file.
if grep -q "file format $want_format\$" <<<"$dump"; then pass "format $want_format"
else fail "format is not $want_format: $(grep -m1 'file format' <<<"$dump")"; fi
if grep -qF "Magic			$want_magic" <<<"$dump"; then pass "magic $want_magic"
else fail "optional header magic is not $want_magic: $(grep -m1 '^Magic' <<<"$dump")"; fi
pe_offset=$(od -An -t u4 -j 60 -N 4 "$dll" | tr -d ' ')
coff_machine=$(od -An -t x2 -j $((pe_offset + 4)) -N 2 "$dll" | tr -d ' ')
pe_signature=$(od -An -t x4 -j "$pe_offset" -N 4 "$dll" | tr -d ' ')
if [[ $pe_signature == 00004550 && $coff_machine == "$want_machine" ]]; then
  pass "COFF machine $coff_machine"
else
  fail "COFF machine field $coff_machine (signature $pe_signature), want $want_machine"
fi
if sed -n '/^Characteristics/,/^$/p' <<<"$dump" | grep -qx $'\tDLL'; then pass "a DLL"
else fail "the DLL characteristic is not set"; fi

# The export table.
exports=$(sed -n '/^The Export Tables/,/^PE File Base Relocations\|^The Function Table/p' <<<"$dump")
if [[ -z $exports ]]; then
  fail "no export table"
else
  name=$(awk '/^Name[ \t]/ {print $3}' <<<"$exports")
  base=$(awk '/^Ordinal Base/ {print $3}' <<<"$exports")
  n_addr=$(awk '/Export Address Table[ \t]+[0-9a-f]+$/ && /^\t/ {print $NF; exit}' <<<"$exports")
  n_names=$(awk '/\[Name Pointer\/Ordinal\] Table/ {print $NF; exit}' <<<"$exports")
  [[ $name == "$want_name" ]] && pass "DLL name $name" || fail "DLL name is '$name', not $want_name"
  [[ $base == 1 ]] && pass "ordinal base 1" || fail "ordinal base is '$base', not 1"
  [[ $((16#${n_addr:-0})) == "$want_count" ]] && pass "$want_count addresses" ||
    fail "export address table holds '$n_addr' entries, not $want_count"
  [[ $((16#${n_names:-0})) == "$want_count" ]] && pass "$want_count names" ||
    fail "name table holds '$n_names' entries, not $want_count"
  # "[   i] Name" under the ordinal/name table: i is the ordinal less the base.
  got=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$exports" |
    awk -F'[][]' '/^\t\[/ && NF >= 3 {gsub(/ /, "", $2); n = $3; gsub(/^[ \t]+|[ \t]+$/, "", n); print $2 + 1, n}' |
    sort -n)
  if [[ $got == "$want" ]]; then
    pass "exports by ordinal: $(tr '\n' ' ' <<<"$got")"
  else
    fail "exports by ordinal differ; got:"$'\n'"$got"$'\n'"want:"$'\n'"$want"
  fi
  if grep -q 'Forwarder RVA' <<<"$exports"; then fail "an export is a forwarder"; fi
fi

# Imports: system DLLs only.
imports=$(awk '/^\tDLL Name: / {print $3}' <<<"$dump")
if [[ -z $imports ]]; then fail "no import table"; fi
for lib in $imports; do
  case ${lib,,} in
    kernel32.dll | msvcrt.dll | ntdll.dll | ucrtbase.dll | api-ms-win-crt-*.dll)
      pass "imports $lib" ;;
    *) fail "imports $lib, which is not a system DLL" ;;
  esac
done

if ((failures > 0)); then
  echo "$failures PE checks failed"
  exit 1
fi
echo "all PE checks passed"
