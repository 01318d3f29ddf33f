#!/usr/bin/env bash
# Builds everything (target image, host release build, sanitizer build) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

# A skipped test counts as a failure here (a target test that cannot find the image would
# otherwise pass unseen), except those listed: they skip for a reason of the machine they run on.
allowed_skips='^(ImageDiscTest\.UnreadableFileIsAnError)$'  # root reads every file
run_tests() { # build name, ctest's arguments...
  local name=$1 log="build/$1/ctest-output.log"
  shift
  ctest "$@" -j "$(nproc)" | tee "$log"
  local skipped
  skipped=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | grep -v -E "$allowed_skips" || true)
  if [ -n "$skipped" ]; then
    echo "tests: $name: skipped tests count as failures here:" >&2
    echo "$skipped" >&2
    exit 1
  fi
}

# The host builds make the target image themselves (in build/target, the target preset's folder),
# so building the target preset first only checks that it builds on its own.
scripts/build.sh target
for preset in release asan; do
  scripts/build.sh "$preset"
  echo "== tests: $preset" >&2
  run_tests "$preset" --preset "$preset"
done

# The host tools and tests once more, compiled with clang (release flags), in build/clang.
echo "== build and tests: clang" >&2
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDVD_TARGET_BINARY_DIR="$PWD/build/target" >/dev/null
cmake --build build/clang -j "$(nproc)"
run_tests clang --test-dir build/clang --output-on-failure

# A short bounded run of each fuzz target over the corpus in the repository.
scripts/fuzz.sh
