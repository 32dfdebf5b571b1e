#!/usr/bin/env bash
# The libFuzzer target (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time, starting from the committed
# seed corpus. Any finding (a difference from the reference model, a
# sanitizer report, a crash, a leak, a timeout) fails the stage, and the
# input that caused it is printed. KESTRAVOL_FUZZ_SECONDS sets the time
# (60 by default); for a longer run by hand see tests/fuzz/fuzz_calls.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
seconds=${KESTRAVOL_FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# The run adds what it finds to a scratch copy of the corpus, never to the
# committed one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
cp tests/fuzz/corpus/* "$work/corpus/"

status=0
build/fuzz/tests/fuzz/kestravol_fuzz -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || status=$?
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' "$work/log" || true
if ((status != 0)); then
  tail -60 "$work/log"
  for artifact in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
    [[ -e "$artifact" ]] || continue
    echo "finding: $(basename "$artifact"), base64 $(base64 -w0 "$artifact")"
  done
  exit 1
fi
echo "fuzz: no findings in $seconds s"
