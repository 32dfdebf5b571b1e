#!/usr/bin/env bash
# The 32-bit DLL under Wine beside the native shared library: the same timing
# program (bench/dll_timer.cpp), built for each, runs the same whole calls on
# the same input on one pinned core, the two alternating round after round,
# so that both see the same conditions. Prints each round's lines, then per
# smoothing and mean mode the best and the median over all rounds of each
# library's per-round medians, and the ratio DLL / native.
#
#   bench/dll_compare.sh [CORE [ROUNDS [COUNT [SMOOTH_MODE]]]]
#
# Defaults: core 12, 5 rounds, 10^6 values, smoothing mode -1. Needs the
# builds `cmake --preset bench && cmake --build --preset bench` and
# `cmake --preset mingw32 -DKESTRAVOL_BUILD_DLL_TIMER=ON && cmake --build
# --preset mingw32 --target kestravol kestravol_dll_timer`; the Wine prefix
# is the Windows stage's (build/wine-prefix), created here if missing.
# KESTRAVOL_SIMD, when set, is passed on to both libraries;
# KESTRAVOL_DLL_BUILD names another Windows build (build/mingw64, with the
# same option) to set beside the native library instead.
set -euo pipefail
cd "$(dirname "$0")/.."

core=${1:-12}
rounds=${2:-5}
count=${3:-1000000}
smooth=${4:--1}
repeats=31

native_timer=build/bench/bench/kestravol_dll_timer
native_lib=build/bench/libkestravol.so
windows_build=${KESTRAVOL_DLL_BUILD:-build/mingw32}
dll_timer=$windows_build/bench/kestravol_dll_timer.exe
dll=$windows_build/KESTRAVOL.dll
for f in "$native_timer" "$native_lib" "$dll_timer" "$dll"; do
  if [[ ! -f $f ]]; then
    echo "dll_compare: $f is missing (see the header of this script)" >&2
    exit 1
  fi
done

source scripts/wine_env.sh
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "creating the Wine prefix $WINEPREFIX"
  wineboot --init </dev/null >/dev/null 2>&1
fi
# One server for the whole comparison, so that no round pays its start.
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT

# The DLL is loaded from the timer's folder, by its own name.
dll_abs=$(realpath "$dll")
results=$(mktemp)
for ((r = 1; r <= rounds; ++r)); do
  taskset -c "$core" "$native_timer" "$(realpath "$native_lib")" "$count" "$repeats" "$smooth" |
    sed "s/^/native /" | tee -a "$results"
  taskset -c "$core" wine "$dll_timer" "$(winepath -w "$dll_abs")" "$count" "$repeats" "$smooth" |
    tr -d '\r' | sed "s/^/dll /" | tee -a "$results"
done

echo
echo "smooth mean | native best median | DLL best median | DLL/native best median | same bits"
# Lines: LIB smooth S mean M n N best B median D ns/elem dev BITS
awk '
  { key = $3 " " $5; lib = $1; med[lib, key, ++n[lib, key]] = $11; keys[key] = 1
    if (!((lib, key) in best) || $9 < best[lib, key]) best[lib, key] = $9
    if ((lib, key) in dev && dev[lib, key] != $14) mismatch = 1
    dev[lib, key] = $14 }
  function median(lib, key,   i, j, t, m, a) {
    m = n[lib, key]
    for (i = 1; i <= m; ++i) a[i] = med[lib, key, i]
    for (i = 1; i <= m; ++i) for (j = i + 1; j <= m; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
    return a[int((m + 1) / 2)]
  }
  END {
    for (key in keys) {
      nb = best["native", key]; db = best["dll", key]
      nm = median("native", key); dm = median("dll", key)
      same = dev["native", key] == dev["dll", key] ? "yes" : "NO"
      printf "%-11s | %6.3f %6.3f | %6.3f %6.3f | %5.3f %5.3f | %s\n", key, nb, nm, db, dm, db / nb, dm / nm, same
    }
    if (mismatch) print "a library gave different bits from one round to the next" > "/dev/stderr"
  }' "$results" | sort -n -k1,1 -k2,2
rm -f "$results"
