#!/usr/bin/env bash
# Builds everything (target image, host release build, sanitizer build, clang build, a build
# without the tests and the image) and runs every test and fuzz target. Its last line is the
# verdict, "N passed, N failed" (and ", N skipped"), adding up every ctest test and fuzz run; the
# status is 0 only when nothing failed. JOBS (default: every core) sets the parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run test
jobs=${JOBS:-$(nproc)}

passed=0 failed=0 skipped=0
# Whatever ends the script ends it with the totals; a step that stops it (a build that fails)
# counts as one failure.
closing() {
  local status=$?
  if [ $status -ne 0 ] && [ "${finished:-0}" -eq 0 ]; then
    echo "tests: stopped by a failed step (status $status)" >&2
    failed=$((failed + 1))
  fi
  local line="$passed passed, $failed failed"
  [ $skipped -eq 0 ] || line+=", $skipped skipped"
  echo "$line"
  [ $failed -eq 0 ] || exit 1
}
trap closing EXIT

# A skipped test counts as a failure here (a target test that cannot find the image would
# otherwise pass unseen), except those listed: they skip for a reason of the machine they run on.
allowed_skips='^(ImageDiscTest\.UnreadableFileIsAnError)$'  # root reads every file
run_tests() { # build name, ctest's arguments...
  local name=$1 log="build/$1/ctest-output.log"
  shift
  ctest "$@" -j "$jobs" | tee "$log" || true
  # One line per test: "N/M Test #K: NAME ....   Passed", "***Failed", "***Skipped", ...
  local p f s bad
  p=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* +Passed +[0-9.]+ sec$' "$log" || true)
  s=$(grep -c -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .*\*\*\*Skipped' "$log" || true)
  f=$(grep -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: ' "$log" | grep -c -v -E ' +Passed +[0-9.]+ sec$|\*\*\*Skipped' || true)
  bad=$(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log" | grep -v -E "$allowed_skips" || true)
  if [ -n "$bad" ]; then
    echo "tests: $name: skipped tests count as failures here:" >&2
    echo "$bad" >&2
    local n
    n=$(echo "$bad" | wc -l)
    s=$((s - n))
    f=$((f + n))
  fi
  # ctest itself failing without a failed test (no tests found, a crash) is a failure too.
  if [ $((p + f + s)) -eq 0 ]; then
    echo "tests: $name: ctest ran no test" >&2
    f=1
  fi
  echo "tests: $name: $p passed, $f failed, $s skipped" >&2
  passed=$((passed + p)) failed=$((failed + f)) skipped=$((skipped + s))
}

build() { # preset
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
}

# The host builds make the target image themselves (in build/target, the target preset's folder),
# so building the target preset first only checks that it builds on its own.
build target
for preset in release asan; do
  build "$preset"
  echo "== tests: $preset" >&2
  run_tests "$preset" --preset "$preset"
done

# The host tools and tests once more, compiled with clang (release flags), in build/clang.
echo "== build and tests: clang" >&2
cmake -S . -B build/clang -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DDVD_TARGET_BINARY_DIR="$PWD/build/target" >/dev/null
cmake --build build/clang -j "$jobs"
run_tests clang --test-dir build/clang --output-on-failure

# What a user who only checks device logs builds: no tests, no benchmarks, no ARM image, and so
# no cross compiler, GoogleTest or Google Benchmark. Its varn-log checks a log, its varn-sim runs
# the host build and says how to get an image for --target default. One run in the totals.
echo "== build and checks: no tests, no image" >&2
no_image_checks() {
  local dir=build/no-image
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DDVD_ARM_IMAGE=OFF >/dev/null
  if grep -q -E 'arm-none-eabi|gtest|benchmark' "$dir/build.ninja"; then
    echo "tests: no-image: the build still names the cross toolchain or a test library" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs"
  local status=0 out
  "$dir/tools/varn-sim" --stop-after 2 >"$dir/stopped.log" 2>/dev/null || status=$?
  [ $status -eq 3 ] || { echo "tests: no-image: varn-sim --stop-after 2 ended with $status, not 3" >&2; return 1; }
  status=0
  out=$("$dir/tools/varn-log" check "$dir/stopped.log") || status=$?
  [ $status -eq 3 ] && [[ $out == *"verdict: incomplete"* ]] ||
    { echo "tests: no-image: varn-log check gave status $status: $out" >&2; return 1; }
  status=0
  out=$("$dir/tools/varn-sim" --target default --stop-after 0 2>&1 >/dev/null) || status=$?
  [ $status -eq 2 ] && [[ $out == *"-DDVD_ARM_IMAGE=ON"* ]] ||
    { echo "tests: no-image: varn-sim --target default gave status $status: $out" >&2; return 1; }
}
if no_image_checks; then passed=$((passed + 1)); else failed=$((failed + 1)); fi

# A short bounded run of each fuzz target over the corpus in the repository. fuzz.sh stops at the
# first target that fails; each target it started is one run.
fuzz_log=build/fuzz-output.log
mkdir -p build
status=0
{ scripts/fuzz.sh 2>&1 >&3 3>&- | tee "$fuzz_log" >&2 3>&-; } 3>&1 || status=$?
started=$(grep -c '^== fuzz: ' "$fuzz_log" || true)
found=$(grep -c '^fuzz: .* found a failure' "$fuzz_log" || true)
if [ $status -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi  # it failed before running a target
passed=$((passed + started - (found > started ? started : found))) failed=$((failed + found))

finished=1
