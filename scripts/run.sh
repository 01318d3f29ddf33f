#!/usr/bin/env bash
# Builds the simulator and runs the read-stress test on the simulated drive; extra arguments go to varn-sim.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >&2
exec build/release/tools/varn-sim "$@"
