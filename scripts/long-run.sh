#!/usr/bin/env bash
# The long-run check: a full 100000-iteration run in virtual time on the host build, which must end
# with the PASSED verdict. Takes tens of minutes; not part of the test command. Extra arguments go to
# varn-sim (for example --target build/target/sys/stress_raw_read.elf, which takes far longer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release >&2
log=${LONG_RUN_LOG:-build/long-run.log}
start=$(date +%s)
status=0
build/release/tools/varn-sim "$@" > "$log" || status=$?
end=$(date +%s)
echo "long run: exit status $status, $((end - start)) s wall time, output in $log" >&2
last=$(tail -n 1 "$log")
if [ "$status" -ne 0 ] || [ "$last" != "(dvd_main) Exiting normally (PASSED)" ]; then
  echo "long run: FAILED (last line: $last)" >&2
  exit 1
fi
echo "long run: passed, $(grep -c '^Strings matched$' "$log") iterations matched" >&2
