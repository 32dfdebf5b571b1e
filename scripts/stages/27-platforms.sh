#!/usr/bin/env bash
# The software provider of the extended format on every platform: the native
# x86-64 build with KESTRAVOL_EXTENDED=software (the whole native suite,
# the exact-model differential test and the check for x87 instructions
# included), and the cross builds for aarch64 and s390x (big-endian), whose
# suites run under qemu-user with the target's sysroot. Each also runs a
# table of random cases whose expected bits come from the native x87 build:
# all of it natively, its first quarter under emulation.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

for tool in aarch64-linux-gnu-g++ s390x-linux-gnu-g++ qemu-aarch64 qemu-s390x objdump; do
  if ! command -v "$tool" >/dev/null; then
    echo "27-platforms: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

jobs=$(nproc)
random_cases=2000      # natively
emulated_cases=500     # the first quarter of them, under qemu

# The expected bits: the native x87 build (scripts/test.sh has built it).
if [[ ! -f build/default/libkestravol.so ]]; then
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$jobs" --target kestravol
fi
/usr/bin/python3 tests/cases/random_cases.py build/default/libkestravol.so "$random_cases" \
  >build/random-cases.txt
/usr/bin/python3 tests/cases/random_cases.py build/default/libkestravol.so "$emulated_cases" \
  >build/random-cases-emulated.txt

status=0
run_table() {  # preset, table, emulator...
  local preset=$1 table=$2
  shift 2
  if ! KESTRAVOL_CASES_FILE="$table" "$@" "build/$preset/tests/exports/kestravol_export_tests" \
    --gtest_filter='Shared/CaseTable.*' --gtest_brief=1 </dev/null; then
    echo "27-platforms: $preset differs on the random cases of $table" >&2
    status=1
  fi
}

echo "--- software (native x86-64)"
cmake --preset software >/dev/null
cmake --build --preset software -j "$jobs"
ctest --preset software -j "$jobs" </dev/null || status=1
run_table software build/random-cases.txt
echo "software: $((SECONDS - start)) s"

for arch in aarch64 s390x; do
  echo "--- $arch (qemu-$arch)"
  cmake --preset "$arch" >/dev/null
  cmake --build --preset "$arch" -j "$jobs"
  ctest --preset "$arch" -j "$jobs" </dev/null || status=1
  run_table "$arch" build/random-cases-emulated.txt qemu-"$arch" -L /usr/"$arch"-linux-gnu
  echo "$arch: $((SECONDS - start)) s"
done

echo "27-platforms: $((SECONDS - start)) s"
exit "$status"
