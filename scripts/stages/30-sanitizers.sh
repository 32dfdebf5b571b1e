#!/usr/bin/env bash
# The whole native test suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (preset asan: any finding aborts its test; the
# fast paths' random tests run 20000 elements per kind, level and mode there,
# against 10^5 natively: the same kinds of series, looked at for faults of
# memory and undefined behaviour rather than for more of them), then
# the concurrent tests (getters, reentrant runs from sixteen threads, and
# the batch's pool around its progress callback) under ThreadSanitizer
# (preset tsan: only their programs are built and run; every other test is
# single-threaded).
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)

start=$SECONDS
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
echo "asan: $((SECONDS - start)) s"

start=$SECONDS
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target kestravol_thread_tests kestravol_batch_tests
ctest --preset tsan
echo "tsan: $((SECONDS - start)) s"
