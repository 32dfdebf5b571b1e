#!/usr/bin/env bash
# The whole native suite built with Clang (preset clang: release build,
# warnings as errors), beside the GCC build that scripts/test.sh runs. The
# Python package's venv install is left to that run (the presets clang and
# software exclude it): it builds the package from the source tree with the
# default compiler and configuration whatever the preset, so here it would
# only repeat the same build and tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
jobs=$(nproc)
cmake --preset clang >/dev/null
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"
echo "25-clang: $((SECONDS - start)) s"
