#!/usr/bin/env bash
# The libFuzzer targets (preset fuzz: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) for a bounded time, side by side, each from its
# committed seed corpus: the library against the reference model
# (kestravol_fuzz), the reentrant library's batch entry against one
# ArrSmtNormR call per row, on arrays placed anywhere (kestravol_fuzz_batch),
# and the tool's reader of files (kestravol_fuzz_reader).
# Any finding (a difference from the reference model or from strtod, an
# unclean refusal, a sanitizer report, a crash, a leak, a timeout) fails the
# stage, and the input that caused it is printed. KESTRAVOL_FUZZ_SECONDS
# sets the time of each, run at once (60 by default); for a longer run by
# hand see tests/fuzz/fuzz_calls.cpp, fuzz_batch.cpp and fuzz_reader.cpp.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
seconds=${KESTRAVOL_FUZZ_SECONDS:-60}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

# Each run adds what it finds to a scratch copy of its corpus, never to the
# committed one.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start() {  # target, corpus folder, memory limit (MiB)
  local target=$1 corpus=$2 rss=$3
  mkdir -p "$work/$target/corpus"
  cp "$corpus"/* "$work/$target/corpus/"
  build/fuzz/tests/fuzz/"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb="$rss" \
    -print_final_stats=1 -artifact_prefix="$work/$target/" "$work/$target/corpus" \
    >"$work/$target/log" 2>&1 &
}

start kestravol_fuzz tests/fuzz/corpus 4096
library=$!
start kestravol_fuzz_batch tests/fuzz/corpus_batch 2048
batch=$!
start kestravol_fuzz_reader tests/fuzz/corpus_reader 2048
reader=$!
declare -A status
status[kestravol_fuzz]=0
status[kestravol_fuzz_batch]=0
status[kestravol_fuzz_reader]=0
wait "$library" || status[kestravol_fuzz]=$?
wait "$batch" || status[kestravol_fuzz_batch]=$?
wait "$reader" || status[kestravol_fuzz_reader]=$?

failed=0
for target in kestravol_fuzz kestravol_fuzz_batch kestravol_fuzz_reader; do
  echo "--- $target"
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added)' \
    "$work/$target/log" || true
  if ((status[$target] != 0)); then
    failed=1
    tail -60 "$work/$target/log"
    for artifact in "$work/$target"/crash-* "$work/$target"/leak-* "$work/$target"/timeout-* \
      "$work/$target"/oom-*; do
      [[ -e "$artifact" ]] || continue
      echo "finding ($target): $(basename "$artifact"), base64 $(base64 -w0 "$artifact")"
    done
  fi
done
if ((failed)); then exit 1; fi
echo "fuzz: no findings in $seconds s"
