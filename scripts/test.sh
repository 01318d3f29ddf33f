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

# The host tools and tests once more, compiled with clang (release flags), in build/clang.
echo "== build and tests: clang" >&2
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/clang -j "$(nproc)"
ctest --test-dir build/clang -j "$(nproc)" --output-on-failure

# A short bounded run of each fuzz target over the corpus in the repository.
scripts/fuzz.sh
