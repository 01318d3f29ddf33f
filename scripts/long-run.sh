#!/usr/bin/env bash
# The long-run check: a full 100000-iteration run in virtual time on the host build, whose whole log
# varn-log must find consistent and passed (every section, digest and line re-derived). Takes tens of minutes; not part of the test command. Extra arguments go to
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
if [ "$status" -ne 0 ]; then
  echo "long run: FAILED (varn-sim exit status $status, last line: $(tail -n 1 "$log"))" >&2
  exit 1
fi
check=0
build/release/tools/varn-log check "$log" --json "${log%.log}.json" --html "${log%.log}.html" >&2 || check=$?
if [ "$check" -ne 0 ]; then
  echo "long run: FAILED (varn-log check: exit status $check; reports in ${log%.log}.json and .html)" >&2
  exit 1
fi
echo "long run: passed, the whole log checked consistent" >&2
