#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (FUZZ_SECONDS, default 15).
# New inputs go to a scratch corpus; the repository's corpus (tests/fuzz/corpus) is only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-15}
out=build/fuzz
mkdir -p "$out"

flags=(-std=c++20 -O1 -g -I. -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all -Wall -Wextra -Werror)
tool_flags=(-ffreestanding -fno-builtin)

# The tool's portable libc sources (the target-only semihosting file stays out).
mapfile -t string_sources < <(ls libc/string/*.cpp)
mapfile -t stdio_sources < <(ls libc/stdio/*.cpp | grep -v -E '/vio\.cpp$')

build() { # name sources...
  local name=$1; shift
  local objs=()
  for src in "$@"; do
    local obj="$out/$(echo "$src" | tr '/' '_').o"
    case "$src" in
      libc/*|lib/*) clang++ "${flags[@]}" "${tool_flags[@]}" -c "$src" -o "$obj" ;;
      *) clang++ "${flags[@]}" -c "$src" -o "$obj" ;;
    esac
    objs+=("$obj")
  done
  clang++ "${flags[@]}" "${objs[@]}" -o "$out/$name" -lcrypto ${extra_libs:-}
}

build fuzz_printf tests/fuzz/fuzz_printf.cpp sim/console.cpp "${string_sources[@]}" "${stdio_sources[@]}"
build fuzz_md5 tests/fuzz/fuzz_md5.cpp lib/md5/md5.cpp "${string_sources[@]}"
# The runner's ELF reader and loader, with the simulated kernel a loaded image runs against.
kernel_sources=(sim/kernel.cpp sim/memory.cpp sim/console.cpp sim/scheduler.cpp sim/message_queue.cpp sim/timers.cpp
  sim/device_table.cpp sim/completion_records.cpp)
extra_libs="$(pkg-config --libs unicorn)" build fuzz_elf tests/fuzz/fuzz_elf.cpp emu/*.cpp "${kernel_sources[@]}"

build fuzz_log tests/fuzz/fuzz_log.cpp report/names.cpp report/section_digest.cpp report/line_reader.cpp \
  report/console_lines.cpp report/grammar.cpp report/checker.cpp report/check_summary.cpp report/json.cpp report/check_context.cpp report/junit.cpp report/pattern_table.cpp sim/pattern.cpp sim/loop.cpp \
  report/explain.cpp report/explain_json.cpp report/runs.cpp report/runs_report.cpp report/html_text.cpp \
  report/capture_reader.cpp report/line_pipeline.cpp report/capture_prefix.cpp report/capture_report.cpp report/read_timing.cpp report/read_timing_report.cpp report/html_disc.cpp report/html_explain.cpp

build fuzz_fault_rule tests/fuzz/fuzz_fault_rule.cpp sim/fault_*.cpp sim/loop.cpp sim/pattern.cpp
build fuzz_mapfile tests/fuzz/fuzz_mapfile.cpp sim/defect_disc.cpp sim/disc.cpp sim/pattern.cpp report/mapfile.cpp

# The longest input each target may grow to: the log target's seeds hold whole iteration blocks,
# and the ELF target's the real images (below), which mutate only with room to grow.
# (The others take libFuzzer's own bound, from their seeds.)
max_len() {
  case $1 in
    fuzz_log) echo -max_len=16384 ;;
    fuzz_elf) echo -max_len=65536 ;;
  esac
}

# The images the target build made (the tool's, the short build's, the test images) join the ELF
# target's inputs each run, so the search starts from real programs, not only the small seeds.
real_images=(build/target/sys/stress_raw_read.elf build/target/sys/stress_raw_read_short.elf build/target/tests/emu/images/*.elf)

for name in fuzz_printf fuzz_md5 fuzz_elf fuzz_log fuzz_fault_rule fuzz_mapfile; do
  corpus=tests/fuzz/corpus/${name#fuzz_}
  scratch="$out/corpus_${name#fuzz_}"
  mkdir -p "$scratch"
  if [[ $name == fuzz_elf ]]; then
    for image in "${real_images[@]}"; do
      [ -f "$image" ] || { echo "fuzz: $image is missing: build the target first (scripts/build.sh target)" >&2; exit 1; }
      cp "$image" "$scratch/real_$(basename "$image")"
    done
  fi
  echo "== fuzz: $name for ${seconds}s" >&2
  "$out/$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=0 $(max_len "$name") "$scratch" "$corpus" 2>"$out/$name.log" || {
    tail -n 40 "$out/$name.log" >&2
    echo "fuzz: $name found a failure (log: $out/$name.log)" >&2
    exit 1
  }
  grep -E '^#[0-9]+ +DONE' "$out/$name.log" >&2 || tail -n 2 "$out/$name.log" >&2
done
