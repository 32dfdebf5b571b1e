#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
cmake --preset default -DKESTRAVOL_BUILD_TESTS=ON
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

# The further test stages (Windows build under Wine, sanitizers, bindings, ...)
for stage in scripts/stages/*.sh; do
  [[ -e "$stage" ]] || continue
  echo "=== ${stage#scripts/stages/}"
  started=$SECONDS
  bash "$stage"
  echo "=== ${stage#scripts/stages/}: $((SECONDS - started)) s"
done
echo "all tests passed in $SECONDS s"
