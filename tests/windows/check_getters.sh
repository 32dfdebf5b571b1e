#!/usr/bin/env bash
# Checks the machine code of the four getters of the 32-bit DLL:
#   check_getters.sh OBJDUMP KESTRAVOL.dll GETTER_SYMBOL...
# Each getter must return its value through exactly one 80-bit load (fldt)
# and contain no other x87 instruction (no fldl, which would raise flags for
# signalling NaNs and subnormals, no store, no second push); every function
# a getter calls (or jumps to) must contain no x87 instruction and call nothing further,
# so that the whole path is the one seen here.
set -uo pipefail

if (($# < 3)); then
  echo "usage: $0 OBJDUMP DLL GETTER_SYMBOL..." >&2
  exit 2
fi
objdump=$1 dll=$2
shift 2

if ! dis=$("$objdump" -d --no-show-raw-insn "$dll" 2>&1); then
  echo "FAIL: $objdump -d $dll failed"
  exit 1
fi

# The instructions of one function, as "mnemonic operands" lines.
body() {
  awk -v name="<$1>:" '
    $2 == name { inside = 1; next }
    /^[0-9a-f]+ <.*>:$/ { inside = 0 }
    inside && /^ *[0-9a-f]+:\t/ { sub(/^ *[0-9a-f]+:\t/, ""); print }
  ' <<<"$dis"
}

failures=0
for getter in "$@"; do
  code=$(body "$getter")
  if [[ -z $code ]]; then
    echo "FAIL: $getter not found in the disassembly (is the symbol table stripped?)"
    failures=$((failures + 1))
    continue
  fi
  x87=$(grep -E '^f[a-z0-9]*' <<<"$code" | awk '{print $1}' | sort | uniq -c | tr -s ' ' | tr '\n' ',')
  n_fldt=$(grep -cE '^fldt ' <<<"$code")
  n_x87=$(grep -cE '^f[a-z0-9]*' <<<"$code")
  if ((n_fldt == 1 && n_x87 == 1)); then
    echo "ok: $getter: one fldt, no other x87 instruction"
  else
    echo "FAIL: $getter: x87 instructions:${x87:- none}"
    failures=$((failures + 1))
  fi
  # Calls, and jumps that leave the function (a tail call).
  callees=$(grep -E '^(call|jmp) ' <<<"$code" | sed -n 's/.*<\(.*\)>.*/\1/p' |
    grep -vF "$getter+" | grep -vxF "$getter" | sort -u)
  for callee in $callees; do
    callee_code=$(body "$callee")
    if grep -qE '^f[a-z0-9]*' <<<"$callee_code"; then
      echo "FAIL: $getter calls $callee, which has x87 instructions"
      failures=$((failures + 1))
    elif grep -qE '^(call|jmp +\*)' <<<"$callee_code"; then
      echo "FAIL: $getter calls $callee, which calls further (extend this check)"
      failures=$((failures + 1))
    else
      echo "ok: $getter calls $callee: no x87 instruction, no further call"
    fi
  done
  if grep -qE '^(call|jmp) +\*' <<<"$code"; then
    echo "FAIL: $getter makes an indirect call or jump"
    failures=$((failures + 1))
  fi
done

if ((failures > 0)); then
  echo "$failures getter code checks failed"
  exit 1
fi
echo "all getter code checks passed"
