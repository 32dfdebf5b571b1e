#!/usr/bin/env bash
# Checks that the DLL holds none of the static C++ and GCC runtime parts that
# stay behind in the host process every time the DLL is unloaded:
#   check_runtime.sh OBJDUMP KESTRAVOL.dll KESTRAVOL.map
# - libstdc++'s eh_alloc.o: its emergency exception pool is allocated from
#   the C runtime's heap at every load (18,944 bytes on 32-bit, 74,752 on
#   64-bit) and released only by an explicit call nothing makes;
# - libgcc_eh (unwind-dw2-fde.o and the other unwinders, emutls.o): on 32-bit
#   the start-up code registers the DLL's unwind tables with the unwinder
#   once it is linked in, and the registration creates a semaphore at every
#   load that is never closed; the first exception thrown in a loaded
#   instance allocates a TLS index and a semaphore for emulated thread-local
#   storage, never given back (a process has about a thousand TLS indexes,
#   and when they run out the runtime ends the process);
# - what pulls those in: the rest of the exception runtime (eh_*.o),
#   operator new (new_op*.o, which throws), and the threading layer they
#   use (gthr-win32.o).
# Checked in the linker's map (archive members linked), the symbol table
# (the runtime's entry points) and the import table (the system calls that
# leak: TlsAlloc, CreateSemaphore).
set -uo pipefail

if (($# != 3)); then
  echo "usage: $0 OBJDUMP DLL MAP" >&2
  exit 2
fi
objdump=$1 dll=$2 map=$3
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

if [[ ! -f $map ]]; then
  fail "no linker map $map"
else
  # Every archive member linked is named in the map as "path/libX.a(member.o)".
  members=$(grep -oE 'lib(stdc\+\+|supc\+\+|gcc_eh|gcc)\.a\([^)]*\)' "$map" | sort -u)
  bad=$(grep -E '^libgcc_eh\.a|^lib(stdc\+\+|supc\+\+)\.a\((eh_[a-z_]*|new_op[a-z]*)\.o\)|^libgcc\.a\(gthr-win32\.o\)' \
    <<<"$members")
  if [[ -n $bad ]]; then
    fail "runtime members linked: $(tr '\n' ' ' <<<"$bad")"
    # Why: the map names, under each member, the member and symbol that
    # pulled it in.
    pattern=$(sed -e 's/[.+()]/\\&/g' <<<"$bad" | paste -sd'|')
    grep -A1 -E "^[^ ].*($pattern)\$" "$map" | grep -vE '^--$' | sed -e 's#^ *[^ ]*/##' | paste - - | head -20
  else
    echo "ok: no exception runtime, operator new or threading layer member linked"
  fi
fi

# Defined symbols only (section 1 or above): the start-up code refers to the
# frame registration weakly, and that reference stays unresolved without it.
symbols=$("$objdump" -t "$dll" 2>/dev/null | grep -E '\(sec +[1-9][0-9]*\)')
found=$(grep -oE '_*(cxa_allocate_exception|cxa_throw|cxa_get_globals|_?Unwind_RaiseException|_?Unwind_Find_FDE|register_frame_info|emutls_get_address|gxx_personality_(v0|seh0)|ZN9__gnu_cxx9__freeresEv)\b' \
  <<<"$symbols" | sort -u)
if [[ -n $found ]]; then
  fail "runtime entry points in the symbol table: $(tr '\n' ' ' <<<"$found")"
else
  echo "ok: no exception runtime entry point in the symbol table"
fi

imports=$("$objdump" -p "$dll" 2>/dev/null | awk '/^\tDLL Name: /{inside = 1; next} inside && NF >= 3 && $1 ~ /^[0-9a-f]+$/ {print $3}')
leaky=$(grep -xE 'TlsAlloc|TlsFree|CreateSemaphore[AW]' <<<"$imports")
if [[ -n $leaky ]]; then
  fail "imports $(tr '\n' ' ' <<<"$leaky")"
else
  echo "ok: imports neither TlsAlloc nor CreateSemaphore"
fi

if ((failures > 0)); then
  echo "$failures runtime checks failed"
  exit 1
fi
echo "all runtime checks passed"
