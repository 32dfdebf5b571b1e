#!/usr/bin/env bash
# Runs the sh blocks of the README's Windows section as they stand, in order,
# from the top of the checkout (the Windows stage runs it after its builds,
# so the presets' builds are up to date and cost little), and checks that
# the example host printed the README's value.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The section runs from its heading to the next heading of any level.
script=$(awk '/^### Windows$/ { inside = 1; next }
  inside && /^#+ / { exit }
  inside && /^```sh$/ { block = 1; next }
  block && /^```$/ { block = 0; next }
  block { print }' README.md)
if [[ -z $script ]]; then
  echo "FAILED: no sh block in the README's Windows section"
  exit 1
fi

source scripts/wine_env.sh
echo "--- the README's Windows commands"
echo "$script"
if ! output=$(bash -euo pipefail -c "$script" </dev/null 2>&1); then
  echo "$output"
  echo "FAILED: the README's Windows commands"
  exit 1
fi
# The example host's first line, as the README gives it.
if ! tr -d '\r' <<<"$output" | grep -qx -- '2  2  -1.4924050144892729'; then
  echo "$output"
  echo "FAILED: the example host did not print the README's first line"
  exit 1
fi
echo "the README's Windows commands ran as written"
