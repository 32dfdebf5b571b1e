#!/usr/bin/env bash
# Builds the library and the command-line tool, then runs the tool on the
# bundled example series: prints the table and writes a plot of it.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --build-only
cmake --preset default -DKESTRAVOL_BUILD_TESTS=OFF >/dev/null
cmake --build --preset default -j "$(nproc)" --target kestravol_cli >/dev/null

plot=build/example.svg
build/default/tools/kestravol --comment "#" --smoothing single --plot "$plot" examples/series.txt
echo
echo "plot written to $PWD/$plot (open it in a web browser or an image viewer)"
