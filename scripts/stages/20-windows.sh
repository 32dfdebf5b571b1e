#!/usr/bin/env bash
# The Windows DLLs: cross-builds KESTRAVOL.dll and KESTRAVOLR.dll for 32-bit
# and 64-bit Windows, and the 64-bit DLLs once more with the software provider
# of the extended format (as a compiler without the x87 format builds them),
# checks the files' headers, the runtime parts linked into them and the
# 32-bit getters' code, and runs the Windows test hosts against each under
# Wine, headless: the case table under the host floating-point matrix, and
# load/unload cycles measured for what they leave in the process
# (KESTRAVOL_RELOAD_CYCLES, 1,000 of each kind by default); a host compiled
# for the MSVC ABI against the installed MSVC import libraries; and the
# README's Windows commands. Fails on any failure.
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

source scripts/wine_env.sh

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

# The three builds run side by side (each one's serial steps, such as
# GoogleTest's one large source, overlap the others' work); each build's
# output goes to its log, shown when the build fails.
jobs=$(nproc)
presets=(mingw32 mingw64 mingw64-software)
build_pids=()
for preset in "${presets[@]}"; do
  (cmake --preset "$preset" -DKESTRAVOL_RELOAD_CYCLES="${KESTRAVOL_RELOAD_CYCLES:-1000}" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs") </dev/null >"build/$preset-build.log" 2>&1 &
  build_pids+=($!)
done
built=1
for i in "${!presets[@]}"; do
  if ! wait "${build_pids[$i]}"; then
    echo "20-windows: building ${presets[$i]} failed:" >&2
    cat "build/${presets[$i]}-build.log" >&2
    built=0
  fi
done
if [[ $built == 0 ]]; then exit 1; fi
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

status=0
# The README's Windows commands as written (on the builds above: they
# configure and build again at little cost, install, and run an example host).
bash tests/windows/readme_commands.sh </dev/null || status=1

# The host runs once per level of the fast paths (KESTRAVOL_SIMD, read by
# the DLL at load; a level the CPU lacks falls back to the highest it has).
for preset in "${presets[@]}"; do
  # Every test once at the CPU's own level of the fast paths, then the test
  # hosts (the case table under the floating-point matrix, both DLLs) again
  # at every level forced lower (KESTRAVOL_SIMD). The tests of one run are
  # separate processes and run side by side.
  for level in cpu plain sse2 avx2; do
    echo "--- $preset, fast paths at $level"
    if [[ $level == cpu ]]; then
      ctest --preset "$preset" -j "$jobs" </dev/null || status=1
    else
      KESTRAVOL_SIMD=$level ctest --preset "$preset" -j "$jobs" -R '^windows_host' </dev/null ||
        status=1
    fi
    # The hosts' summary lines (and the names of any failed tests), the
    # getter rows, what reloading left behind, and the verdicts of the file
    # checks.
    grep -hE '^\[  (PASSED|FAILED)  \] |^getter row |^load.*unload |cycles of each kind|(PE|runtime|getter code) checks|MSVC import libraries, calls' \
      "build/$preset/Testing/Temporary/LastTest.log" || true
  done
done

echo "20-windows: $((SECONDS - start)) s"
exit "$status"
