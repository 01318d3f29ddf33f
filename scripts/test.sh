#!/usr/bin/env bash
# Builds everything (target image, host release build, sanitizer build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

scripts/build.sh target
for preset in release asan; do
  scripts/build.sh "$preset"
  echo "== tests: $preset" >&2
  ctest --preset "$preset" -j "$(nproc)"
done

# A short bounded run of each fuzz target over the corpus in the repository.
scripts/fuzz.sh
