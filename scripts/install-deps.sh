#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build and the tests need and
# the machine lacks. Safe to run again: it installs nothing already there.
set -euo pipefail

# With --build-only: just what building the library and the tool needs.
# The tool reads gzip input through zlib and prints numbers through
# Dragonbox; the library itself needs the C++ standard library only.
build_packages=(build-essential cmake g++ zlib1g-dev libdragonbox-dev)

packages=(
  "${build_packages[@]}" clang clang-format llvm lld
  libgtest-dev libgmock-dev libbenchmark-dev libmpfr-dev libgmp-dev
  valgrind python3 python3-dev python3-pytest python3-numpy python3-pandas python3-scipy
  python3-venv python3-pip python3-setuptools python3-wheel python3-build
  python3-dask python3-distributed mypy pkg-config
  g++-mingw-w64-i686 g++-mingw-w64-x86-64 g++-mingw-w64-i686-win32 g++-mingw-w64-x86-64-win32
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
)

if [[ "${1:-}" == --build-only ]]; then
  packages=("${build_packages[@]}")
fi

need_i386=0
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
    [[ "$p" == *:i386 ]] && need_i386=1
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO=sudo; fi

echo "installing: ${missing[*]}"
if ((need_i386)) && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
