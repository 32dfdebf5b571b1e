#!/usr/bin/env bash
# The public C headers under the Windows cross compilers: the C hosts of
# tests/header, compiled as strict C11 for 32-bit and 64-bit Windows, linked
# against the KESTRAVOL.dll and KESTRAVOLR.dll that the Windows stage built
# (build/mingw32, build/mingw64) and run under Wine. The native builds of the
# same hosts run under ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

out=${KESTRAVOL_HEADERS_STAGE_DIR:-build/headers-stage}
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix}
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

compiler() {
  local triple=$1
  command -v "$triple-gcc-win32" || command -v "$triple-gcc" || true
}

status=0
ran=0
for build in i686-w64-mingw32:mingw32 x86_64-w64-mingw32:mingw64; do
  triple=${build%%:*}
  preset=${build##*:}
  cc=$(compiler "$triple")
  for host in header_test:KESTRAVOL header_r_test:KESTRAVOLR; do
    source=${host%%:*}
    dll=build/$preset/${host##*:}.dll
    if [[ ! -f $dll || -z $cc ]] || ! command -v wine >/dev/null; then
      echo "60-windows-headers: $preset: no $dll, $triple-gcc or wine; the Windows stage builds the DLL"
      # In CI the Windows stage always runs first: a missing DLL is a failure.
      if [[ -n "${CI:-}" ]]; then status=1; fi
      continue
    fi
    dir=$out/$preset
    mkdir -p "$dir"
    cp "$dll" "$dir/"
    # Linked through the import library, as a host links it: on 32-bit it
    # maps the header's decorated stdcall symbols to the DLL's undecorated
    # exports.
    "$cc" -std=c11 -Wall -Wextra -Werror -pedantic -Iinclude "tests/header/$source.c" \
      "$dll.a" -static -o "$dir/$source.exe"
    echo "--- C header test $source, $preset, under Wine"
    if ! wine "$dir/$source.exe" </dev/null; then
      echo "60-windows-headers: the C header test $source failed on $preset" >&2
      status=1
    fi
  done
  ran=1
done
if ((ran)); then wineserver -w || true; fi

echo "60-windows-headers: $((SECONDS - start)) s"
exit "$status"
