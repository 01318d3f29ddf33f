#!/usr/bin/env bash
# Builds the programs (without the tests) and runs the read-stress test on the simulated drive;
# extra arguments go to varn-sim. Installs only the run set of scripts/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh run
# A build of its own, so a test build's configuration stays as it is; the ARM image is the target
# preset's (build/target), shared with every other build.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DDVD_TARGET_BINARY_DIR="$PWD/build/target" >/dev/null
cmake --build build/run -j "$(nproc)" >&2
exec build/run/tools/varn-sim "$@"
