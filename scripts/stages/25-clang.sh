#!/usr/bin/env bash
# The whole native suite built with Clang (preset clang: release build,
# warnings as errors), beside the GCC build that scripts/test.sh runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
jobs=$(nproc)
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"
echo "25-clang: $((SECONDS - start)) s"
