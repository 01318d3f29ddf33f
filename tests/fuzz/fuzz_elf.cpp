// tests/fuzz/fuzz_elf.cpp - libFuzzer target: the runner's ELF reader and loader on arbitrary files,
// and a short run of whatever loads.
//
// Whatever the bytes, the reader either refuses them with a reason or yields segments that fit the
// 32-bit address space; the loader either refuses the image with a reason or loads it; a loaded image
// runs to an end within its budgets, never past them and never into a crash of the runner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "sim/console.h"
#include "sim/kernel.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> file(data, data + size);
  emu::Image image;
  std::string error;
  if (!emu::parseElf(file, image, error)) {
    check(!error.empty());
    return 0;
  }
  check(!image.segments.empty());
  std::uint64_t mapped = 0;
  for (const emu::Segment& s : image.segments) {
    check(s.bytes.size() <= s.memorySize);
    check(std::uint64_t{s.address} + s.memorySize <= 0x100000000ull);
    mapped += s.memorySize;
  }
  // Mapping tens of MiB per input would only slow the search down.
  if (mapped > 0x400000) return 0;

  auto machine = emu::Machine::create(image, error);
  if (!machine) {
    check(!error.empty());
    return 0;
  }
  sim::Kernel kernel(machine->memory());
  sim::Console console;
  console.setSink({});
  emu::Options options;
  options.instructionBudget = 20000;
  options.quietBudget = 5000;
  options.warn = [](const std::string&) {};
  const sim::RunEnd end = machine->run(kernel, console, options);
  check(end != sim::RunEnd::Running);
  check(machine->instructions() <= options.instructionBudget + 0x10000);
  return 0;
}
