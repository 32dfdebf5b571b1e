#!/usr/bin/env bash
# Every native test program under valgrind's memcheck: no invalid access, no
# use of uninitialised memory, no leak. Runs the programs of the native build
# that scripts/test.sh has just made and tested (build/default; another build
# tree can be named in KESTRAVOL_VALGRIND_BUILD).
#
# Valgrind does not emulate the x87 unit faithfully: it computes the
# extended format with binary64 precision and ignores the precision bits of
# the control word. Every result of the library that depends on the extended
# format therefore comes out differently under valgrind, in the last place or
# more, and the x87 control word reads back as set by valgrind. So:
#   - the programs that check the library's numbers (EXTENDED below) still
#     run in full under memcheck, and memcheck's findings fail this stage,
#     but their assertions do not: those results are checked by the native
#     run and by the sanitizer stage, on real hardware;
#   - every other test program (the storage-failure tests, the reference
#     model's own tests, the concurrent getters, and any program added later
#     until it is classified here) must pass outright.
# The differential test program is left out: both its tests are long numeric
# comparisons (the model over the whole case table, the library against the
# model on random calls) that take many minutes under the emulator, and they
# reach no code that the export, unit and model tests do not run here.
# The reload and exhaustion programs are left out too: they measure the
# process's own address space and resident set, which under valgrind are the
# emulator's (its allocator holds freed blocks back, and an address space
# limit would cut into the emulator's own mappings); they reach no code that
# the export tests do not run here. So is the comparison of the two providers
# of the extended format: millions of single operations, whose x87 side
# valgrind cannot compute, on no storage.
#
# tests/support/valgrind.supp names the one leak report that is by design:
# the batch entry's pool threads, which live as long as the process. The
# batch tests' forked children are not reported on: each runs one batch
# (code the parent runs too) and ends by _exit, leaving the storage of the
# parent's threads, which it lacks, unreachable.
#
# The test programs that replace the library's storage functions (to count or
# to fail series creations) take their blocks from malloc and free like the
# library itself, so memcheck sees every block; --soname-synonyms keeps
# valgrind from intercepting any allocation function a program replaces.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${KESTRAVOL_VALGRIND_BUILD:-build/default}
if [[ ! -f "$build/CTestTestfile.cmake" ]]; then
  echo "no native build in $build: run scripts/test.sh first" >&2
  exit 1
fi

# Programs whose assertions check results of the extended format.
# The fast paths' decisions assume the real extended format, so under the
# emulator they and the plain loops part ways: every program comparing the
# two (the fast paths' own tests, the fused forms', the floor kernels') is
# among them. The fast paths' tests run a small count of elements here, and
# the batch tests' random cases fewer rows.
EXTENDED=(kestravol_unit_tests kestravol_export_tests kestravol_fused_tests
  kestravol_floor_tests kestravol_fast_tests kestravol_header_test kestravol_reentrant_tests
  kestravol_batch_tests kestravol_rolling_tests
  kestravol_header_r_test)
export KESTRAVOL_FAST_ELEMENTS=2000
export KESTRAVOL_BATCH_ROWS=9
SKIPPED=(kestravol_differential_tests kestravol_reload_tests kestravol_exhaustion_tests
  kestravol_provider_tests kestravol_provider_tests_words)

# Every test program that ctest runs directly, once each.
mapfile -t programs < <(ctest --test-dir "$build" --show-only=json-v1 | python3 -c '
import json, os, sys
build = os.path.realpath(sys.argv[1])
seen = []
for test in json.load(sys.stdin)["tests"]:
    cmd = test.get("command") or []
    if cmd and os.path.realpath(cmd[0]).startswith(build + os.sep) and cmd[0] not in seen:
        seen.append(cmd[0])
print("\n".join(seen))
' "$build")

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

# One program under memcheck; its verdict goes to $logs/<name>.verdict, and
# $logs/<name>.failed marks a program that failed the stage.
check() {
  local program=$1 name extended=0 start=$SECONDS status=0 summary e filter=()
  name=$(basename "$program")
  # Forked children under memcheck each run a whole pool under the
  # emulator's one lock, minutes per child: the fork tests run natively and
  # under the sanitizers instead.
  [[ $name == kestravol_batch_tests ]] && filter=(--gtest_filter=-BatchFork.*)
  for e in "${EXTENDED[@]}"; do [[ "$name" == "$e" ]] && extended=1; done
  valgrind --tool=memcheck --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
    --show-leak-kinds=definite,indirect,possible \
    --soname-synonyms=somalloc=nouserintercepts --suppressions=tests/support/valgrind.supp --quiet \
    --child-silent-after-fork=yes \
    "$program" "${filter[@]}" >"$logs/$name.log" 2>&1 || status=$?
  summary=$(grep -E '^\[  PASSED  \]|^\[  FAILED  \] [0-9]+ test' "$logs/$name.log" |
    sed -e 's/^\[  \([A-Z]*\)  \] \([0-9]*\) tests\{0,1\}.*/\2 \1/' | tr '\n' ' ' || true)
  {
    # With --quiet, valgrind writes nothing unless it has found something.
    if ((status == 97)) || grep -qE '^==[0-9]+==' "$logs/$name.log"; then
      echo "$name: memcheck found errors, exit status $status ($((SECONDS - start)) s)"
      grep -E '^==[0-9]+==' "$logs/$name.log" | head -40
      touch "$logs/$name.failed"
    elif ((status > 1 || (status == 1 && extended == 0))); then
      # A crash or abort, or failed assertions in a program that must pass.
      echo "$name: failed under valgrind, exit status $status ($((SECONDS - start)) s)"
      tail -40 "$logs/$name.log"
      touch "$logs/$name.failed"
    elif ((status == 1)); then
      echo "$name: memcheck clean; assertions on extended-format results not counted:" \
        "$summary($((SECONDS - start)) s)"
    else
      echo "$name: memcheck clean, $summary($((SECONDS - start)) s)"
    fi
  } >"$logs/$name.verdict"
}

# As many programs at once as there are cores, the longest started first;
# the verdicts are printed in the programs' order.
LONGEST=(kestravol_fast_tests kestravol_thread_tests kestravol_reentrant_tests kestravol_batch_tests)
ordered=()
for e in "${LONGEST[@]}"; do
  for program in "${programs[@]}"; do [[ $(basename "$program") == "$e" ]] && ordered+=("$program"); done
done
for program in "${programs[@]}"; do
  long=0
  for e in "${LONGEST[@]}"; do [[ $(basename "$program") == "$e" ]] && long=1; done
  ((long)) || ordered+=("$program")
done
slots=$(nproc)
for program in "${ordered[@]}"; do
  name=$(basename "$program")
  skip=0
  for e in "${SKIPPED[@]}"; do [[ "$name" == "$e" ]] && skip=1; done
  ((skip)) && continue
  while (($(jobs -rp | wc -l) >= slots)); do wait -n || true; done
  check "$program" &
done
wait

failed=0
for program in "${programs[@]}"; do
  name=$(basename "$program")
  if [[ -f "$logs/$name.verdict" ]]; then
    cat "$logs/$name.verdict"
  else
    echo "$name: not run under valgrind"
  fi
  if [[ -f "$logs/$name.failed" ]]; then failed=1; fi
done
exit "$failed"
