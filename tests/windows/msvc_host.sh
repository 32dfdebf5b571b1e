#!/usr/bin/env bash
# Links the DLLs as a project built with MSVC links them, with no MSVC and
# no Windows SDK: installs the build into a fresh prefix, compiles
# msvc_host.c for the MSVC ABI with clang, links it with lld-link against the
# installed MSVC-format import libraries (lib/KESTRAVOL.lib,
# lib/KESTRAVOLR.lib) and nothing of a C runtime, and runs it under Wine
# beside the installed DLLs:
#   msvc_host.sh CMAKE BUILD_DIR i386|x86-64 SOURCE_DIR WORK_DIR WINE CLANG LLD_LINK DLLTOOL READOBJ
# First each import library is read against its DLL: its members must import
# exactly the DLL's exports (on 32-bit, decorated symbols whose import name
# is undecorated), so an export added to a module-definition file is checked
# too. The host is built twice: calling through the import libraries' thunks,
# and through their import address entries (__declspec(dllimport)).
set -euo pipefail

if (($# != 10)); then
  echo "usage: $0 CMAKE BUILD_DIR i386|x86-64 SOURCE_DIR WORK_DIR WINE CLANG LLD_LINK DLLTOOL READOBJ" >&2
  exit 2
fi
cmake=$1 build=$2 machine=$3 source=$4 work=$5 wine=$6 clang=$7 lld_link=$8 dlltool=$9 readobj=${10}

case $machine in
  i386) target=i686-pc-windows-msvc dlltool_machine=i386 ;;
  x86-64) target=x86_64-pc-windows-msvc dlltool_machine=i386:x86-64 ;;
  *) echo "unknown machine $machine" >&2; exit 2 ;;
esac

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$cmake" --install "$build" --prefix "$work/install" >install.log
for lib in KESTRAVOL KESTRAVOLR; do
  if [[ ! -f install/lib/$lib.lib ]]; then
    echo "FAILED: the install holds no lib/$lib.lib"
    exit 1
  fi
  cp "install/bin/$lib.dll" .

  # The name each member imports, from its name type: "name" the symbol
  # itself, "noprefix" without its leading _, @ or ?, "undecorate" without
  # that and without the @N suffix as well.
  imported=$("$readobj" "install/lib/$lib.lib" | awk '
    /^Name type: / { type = $3; next }
    /^Symbol: / && type != "" && $2 !~ /^__imp_/ {
      name = $2
      if (type != "name") sub(/^[_@?]/, "", name)
      if (type == "undecorate") sub(/@.*/, "", name)
      print type, name
      type = ""
    }' | sort)
  exported=$("$readobj" --coff-exports "install/bin/$lib.dll" | awk '/^ *Name: / {print $2}' | sort)
  want_type=name
  [[ $machine == i386 ]] && want_type=undecorate
  if [[ $imported != "$(sed "s/^/$want_type /" <<<"$exported")" ]]; then
    echo "FAILED: lib/$lib.lib does not import exactly the exports of $lib.dll by $want_type"
    echo "the library imports:"$'\n'"$imported"$'\n'"the DLL exports:"$'\n'"$exported"
    exit 1
  fi
  echo "ok: lib/$lib.lib imports the exports of $lib.dll: $(tr '\n' ' ' <<<"$exported")"
done

# The three kernel32.dll functions the host calls, in an import library of
# their own (kernel32.dll exports them undecorated; on 32-bit they are
# stdcall and the host refers to them decorated).
if [[ $machine == i386 ]]; then
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n  GetStdHandle@4\n  WriteFile@20\n' >kernel32.def
  "$dlltool" -m i386 -d kernel32.def -k -l kernel32.lib
else
  printf 'LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess\n  GetStdHandle\n  WriteFile\n' >kernel32.def
  "$dlltool" -m i386:x86-64 -d kernel32.def -l kernel32.lib
fi

status=0
for kind in thunks dllimport; do
  defines=()
  if [[ $kind == dllimport ]]; then
    defines=("-DKESTRAVOL_API=__declspec(dllimport)" "-DKESTRAVOL_R_API=__declspec(dllimport)")
  fi
  # -ffreestanding: the compiler's own <stdint.h>, no C library's.
  "$clang" --target="$target" -ffreestanding -std=c11 -O2 -Wall -Wextra -Werror -pedantic \
    "${defines[@]}" -I"$work/install/include" -I"$source/tests" \
    -c "$source/tests/windows/msvc_host.c" -o "host_$kind.obj"
  "$lld_link" /nologo /nodefaultlib /entry:HostMain /subsystem:console "/out:host_$kind.exe" \
    "host_$kind.obj" install/lib/KESTRAVOL.lib install/lib/KESTRAVOLR.lib kernel32.lib
  echo "--- $machine host linked with the MSVC import libraries, calls through $kind"
  if "$wine" "host_$kind.exe" </dev/null; then
    echo "ok: $kind"
  else
    echo "FAILED: host_$kind.exe exited with $?"
    status=1
  fi
done
exit "$status"
