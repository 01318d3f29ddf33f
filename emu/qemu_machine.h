// emu/qemu_machine.h - the fast engine: runs the tool's big-endian ARM image in Debian's QEMU
// user-mode emulator (qemu-armeb) against the simulated kernel, drive and console.
#ifndef EMU_QEMU_MACHINE_H
#define EMU_QEMU_MACHINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "emu/elf_image.h"
#include "emu/store_watch.h" // WatchMode
#include "sim/console.h"
#include "sim/kernel.h"
#include "sim/memory.h"

namespace emu {

// The emulator the engine runs, found on PATH, and the Debian package that installs it.
inline constexpr const char* kQemuProgram = "qemu-armeb";
inline constexpr const char* kQemuPackage = "qemu-user";

// The default quiet time: wall seconds the image may run without a kernel call or console output
// before the run is stopped as a fault. The tool's longest stretch, a fast-forward of 16777215
// words, takes well under a second on an idle machine; minutes leave room for two loaded cores
// under a sanitizer.
constexpr double kDefaultQuietSeconds = 180;

struct QemuOptions {
  // Wall seconds without a kernel call or console output before the run is stopped as a fault;
  // 0: no limit.
  double quietSeconds = kDefaultQuietSeconds;
  // The entry value _start receives in r0.
  std::uint32_t entryValue = 0;
  // How the copy routines' stores into the word-store region are watched: Scan (the stores the
  // scan finds become breakpoints, checked and then carried out by the engine) or Off (for images
  // that are not the tool). Exact needs Unicorn: the run is refused.
  WatchMode watch = WatchMode::Scan;
  // Receives the engine's warnings (what it does not check); empty: they go to standard error.
  std::function<void(const std::string&)> warn;
};

// One image run in qemu-armeb (-cpu arm926, the CPU the Unicorn engine models), the same memory
// map as emu::Machine: the image's load segments at their addresses (bytes of their pages that no
// segment covers hold Machine::kPoison), the entry stack below 0x03000000, a return page at
// 0x03800000 and the kernel's record area at 0x02000000; nothing below the image.
//
// The image runs unmodified under a small loader of ours (an ELF the engine writes for each run):
// it maps the image's memory from a shared file that the engine maps too (so the kernel and the
// drive read and write the tool's memory directly), catches the signals that qemu raises for the
// image (SIGILL for a trap word, SIGSEGV and SIGBUS for a bad access) and hands their registers to
// the engine over a pipe, which answers with the registers to resume with. Semihosting SYS_WRITE0
// is qemu's own: one write to its standard error per string, a datagram socket here, so every
// string arrives whole and in order with the kernel calls.
//
// The run ends (Kernel::end() tells how) as emu::Machine's does: the kernel ends it; main returns
// to the return page (Kernel::returned); the thread halts in a branch to itself (Kernel::halt in
// __sys_halt, else Kernel::haltElsewhere), found by sampling the pc once the image has been quiet
// for a while; the image faults (an invalid access, an undefined instruction that is no trap word,
// a trap word that names no service); a copy routine stores less than a whole word into the
// word-store region (the sub-word stores that emu::StoreWatch's scan finds in the copy routines are
// replaced, in the loaded memory only, by an undefined word that the engine checks and then carries
// out as the store); or the quiet time runs out. Where the scan cannot cover the copy routines
// (Thumb code, calls out of them: emu::Machine falls back to its exact watch there) or the image
// names none, the rule goes unchecked, said as a warning before the run. Not checked here at all:
// a budget of instructions, and svc or semihosting calls other than SYS_WRITE0 (qemu serves them;
// the tool makes none). SYS_WRITE0 leaves 0xdeadbeef in r0 (its result is not defined).
class QemuMachine {
 public:
  // Loads the image at `elfPath`; on failure returns nullptr and a one-line reason in `error`
  // (also when qemu-armeb is not installed: the reason names the package).
  static std::unique_ptr<QemuMachine> load(const std::string& elfPath, std::string& error);
  static std::unique_ptr<QemuMachine> create(const Image& image, std::string& error);
  ~QemuMachine();
  QemuMachine(const QemuMachine&) = delete;
  QemuMachine& operator=(const QemuMachine&) = delete;

  // Whether qemu-armeb can be run from PATH.
  static bool available();

  // The image's memory: construct the sim::Kernel on it.
  sim::Memory& memory();

  // Runs from _start until the run ends; returns kernel.end(). A machine runs once.
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console, const QemuOptions& options = {});

  std::optional<Symbol> symbol(const std::string& name) const;
  // Trap words served (every kernel call, also one that ended the run).
  std::uint64_t trapsServed() const;

 private:
  struct Impl;
  explicit QemuMachine(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

} // namespace emu

#endif // EMU_QEMU_MACHINE_H
