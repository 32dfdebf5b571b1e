#!/usr/bin/env bash
# The Windows DLLs: cross-builds KESTRAVOL.dll for 32-bit and 64-bit Windows,
# checks the files' headers, and runs the Windows test host against each
# under Wine, headless. Fails on any failure.
#
# The Wine prefix lives in the build tree and is created once, before any
# test runs, while the DLLs build; later runs reuse it.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

for tool in i686-w64-mingw32-g++ x86_64-w64-mingw32-g++ wine wineboot wineserver; do
  if ! command -v "$tool" >/dev/null; then
    echo "20-windows: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

# Console programs need no display; no dialog may wait for an answer.
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/build/wine-prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

prefix_log="$PWD/build/wine-prefix.log"
prefix_pid=""
stop_wine() {
  if [[ -n $prefix_pid ]]; then wait "$prefix_pid" 2>/dev/null || true; fi
  wineserver -k 2>/dev/null || true
}
trap stop_wine EXIT

mkdir -p build
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  rm -rf "$WINEPREFIX"
  echo "creating the Wine prefix $WINEPREFIX (while the DLLs build)"
  (wineboot --init && wineserver -w) </dev/null >"$prefix_log" 2>&1 &
  prefix_pid=$!
fi

jobs=$(nproc)
for preset in mingw32 mingw64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
echo "built in $((SECONDS - start)) s"

if [[ -n $prefix_pid ]]; then
  if ! wait "$prefix_pid"; then
    prefix_pid=""
    echo "20-windows: creating the Wine prefix failed:" >&2
    cat "$prefix_log" >&2
    exit 1
  fi
  prefix_pid=""
  echo "Wine prefix ready at $((SECONDS - start)) s"
fi

# The host runs once per level of the fast paths (KESTRAVOL_SIMD, read by
# the DLL at load; a level the CPU lacks falls back to the highest it has).
status=0
for preset in mingw32 mingw64; do
  for level in plain sse2 avx2 avx512; do
    echo "--- $preset, fast paths at $level"
    if ! KESTRAVOL_SIMD=$level ctest --preset "$preset" </dev/null; then status=1; fi
    # The host's summary line and the PE check's verdict.
    grep -hE '^[0-9]+ passed, [0-9]+ failed$|PE checks' \
      "build/$preset/Testing/Temporary/LastTest.log" || true
  done
done

echo "20-windows: $((SECONDS - start)) s"
exit "$status"
