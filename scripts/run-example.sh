#!/usr/bin/env bash
# Builds the library and the command-line tool, then runs the tool on the
# bundled example series.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --build-only
cmake --preset default -DKESTRAVOL_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)" --target kestravol_cli >/dev/null
build/default/tools/kestravol --smooth converge --mean plain examples/series.txt
