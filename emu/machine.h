// emu/machine.h - the emulated target: runs the tool's big-endian ARM image against the simulated
// kernel, drive and console that the host build uses.
#ifndef EMU_MACHINE_H
#define EMU_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "emu/elf_image.h"
#include "emu/store_watch.h"
#include "sim/console.h"
#include "sim/kernel.h"
#include "sim/memory.h"

namespace emu {

// The default quiet budget: more than four times the tool's longest stretch without a kernel call or
// console output, a fast-forward of 16777215 words (about 215 million instructions at 12.8 a word,
// as tests/emu/target_image_test.cpp counts them), and reached by a runaway loop within seconds (one
// that stores on every pass: about 16 s).
constexpr std::uint64_t kDefaultQuietBudget = std::uint64_t{1} << 30;

struct Options {
  // Instructions the image may execute before the run is stopped as a fault; 0: no limit. Both
  // budgets are counted by translated block (as 4-byte instructions), so the run may end up to one
  // block past a budget.
  std::uint64_t instructionBudget = 0;
  // Instructions the image may execute without a kernel call or console output before the run is
  // stopped as a fault; 0: no limit.
  std::uint64_t quietBudget = kDefaultQuietBudget;
  // Times a branch to itself is executed before the run ends as halted there.
  std::uint64_t spinLimit = 16;
  // How the copy routines' stores into the word-store region are watched.
  WatchMode watch = WatchMode::Scan;
  // Receives the runner's warnings (a word-store rule left unchecked, a slower watch); empty: they
  // go to standard error, one line each.
  std::function<void(const std::string&)> warn;
  // The entry value _start receives in r0.
  std::uint32_t entryValue = 0;
};

// The CPU's registers where the run ended.
struct Registers {
  std::uint32_t r0 = 0, sp = 0, lr = 0, pc = 0;
};

// One emulated ARM926 (ARM state, big-endian) with the image loaded:
//   the image's load segments at their addresses (zero-filled beyond their file contents; bytes of
//   their pages that no segment covers hold kPoison), the entry stack below kEntryStackTop, a
//   return page at kReturnAddress, and the kernel's record area (EmulatedMemory::kRecordAreaBase).
//   Nothing is mapped below the image, so a null access faults.
// The thread enters _start in user mode with r0 = Options::entryValue, lr = kReturnAddress and
// sp = kEntryStackTop. The run serves
//   trap words (0xE6000010 | service << 5): Kernel::call with r0-r3 and the stack words after them
//   as arguments; the result goes to r0 and the thread resumes at the following word;
//   svc 0x123456 with r0 = SYS_WRITE0 (4): the string at r1 to Console::write0;
// and ends the run (Kernel::end() tells how) when
//   the kernel ends it (thread destroyed, deadlock, stop after N iterations);
//   main returns to kReturnAddress: Kernel::returned(r0);
//   the thread spins in a branch to itself (exit's halt, or any other, found in the code without
//   symbols) for Options::spinLimit passes: Kernel::halt(r0) when it is in __sys_halt (exit's
//   halt seam), else Kernel::haltElsewhere(r0, where), naming its address;
//   a copy routine (memcpy, strncpy) stores less than a whole word into the word-store region
//   (addresses up to kWordStoreLimit), or the watch cannot check the image's copy routines in the
//   mode asked for (the run is refused before the image runs; see WatchMode), or the image faults (an unmapped or
//   forbidden access, an undefined instruction that is no trap word, another svc or CPU exception),
//   or a budget runs out: Kernel::stop(RunEnd::Fault, what happened and where).
// Load segments that overlap, or that reach the runner's own areas, are refused at load.
class Machine {
 public:
  static constexpr std::uint32_t kWordStoreLimit = emu::kWordStoreLimit;
  static constexpr std::uint32_t kEntryStackTop = 0x03000000;
  static constexpr std::uint32_t kEntryStackBytes = 0x10000;
  static constexpr std::uint32_t kReturnAddress = 0x03800000;
  static constexpr std::uint8_t kPoison = 0xA5;

  // Loads the image at `elfPath`; on failure returns nullptr and a one-line reason in `error`.
  static std::unique_ptr<Machine> load(const std::string& elfPath, std::string& error);
  static std::unique_ptr<Machine> create(const Image& image, std::string& error);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The image's memory: construct the sim::Kernel on it.
  sim::Memory& memory();

  // Runs from _start until the run ends; returns kernel.end(). A machine runs once: a second call
  // stops the kernel with a fault.
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console, const Options& options = {});

  // The image's symbols, for tests and reports.
  std::optional<Symbol> symbol(const std::string& name) const;
  // The registers where the run ended.
  const Registers& registers() const;
  // Instructions executed, counted only when the run had a budget.
  std::uint64_t instructions() const;
  // Trap words served (every kernel call, also one that ended the run).
  std::uint64_t trapsServed() const;

 private:
  struct Impl;
  explicit Machine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace emu

#endif // EMU_MACHINE_H
