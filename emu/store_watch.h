// emu/store_watch.h - the word-store watch: the image's copy routines may store into the word-store
// region only by whole words, and the watch ends the run at the first store that breaks that rule.
#ifndef EMU_STORE_WATCH_H
#define EMU_STORE_WATCH_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/arm_store.h"
#include "emu/elf_image.h"
#include "libc/string/string.h" // WORD_STORE_LIMIT

namespace emu {

// The highest address of the word-store region, as the tool's copy routines define it.
constexpr std::uint32_t kWordStoreLimit = dvd::WORD_STORE_LIMIT;

enum class WatchMode {
  // Scans the copy routines' code before the run and hooks their own sub-word store instructions,
  // checking each one's address as it is about to execute: costs next to nothing. Only code it can
  // decode completely is scanned: ARM code, loaded, that branches nowhere but within the copy
  // routines. Where it cannot (Thumb code, a call or jump out of the routines, or through a
  // register), the watch says why and watches as in Exact mode instead; where the image names no
  // copy routine at all (a stripped image), it warns that the rule goes unchecked and lets it run.
  Scan,
  // A memory-write hook on the whole region sees every CPU write of 1 or 2 bytes there; one made
  // while a copy routine, or anything it calls, runs is a fault. Needs only the routines' symbols
  // (ARM or Thumb, any callees): an image that names none is refused. Makes the run about 1.6 times
  // slower.
  Exact,
  // No watch: for images that are not the tool, such as the runner's own hand-made test images.
  Off,
};

// A routine the rule holds for, found by its symbol: [begin, end), begin without the Thumb bit.
struct CopyRoutine {
  std::string name;
  std::uint32_t begin = 0, end = 0;
  bool thumb = false;
};

// The image's copy routines (the tool's memcpy and strncpy, the C symbols the compiler calls, their
// common core should it stay out of line); empty when the image names none, as a stripped one.
std::vector<CopyRoutine> findCopyRoutines(const Image& image);

class StoreWatch {
 public:
  // Called with what broke the rule; the run must end.
  using Fault = std::function<void(const std::string& what)>;

  enum class Readiness {
    Watching,   // the rule is checked; `note` says why the watch fell back to Exact mode, if it did
    Unchecked,  // the image names no copy routine: the run may go on, `note` is the warning to give
    Refused,    // the image cannot be checked as asked: the run must not start; `note` says why
  };
  // Prepares the watch on `image` in `mode`. The watch never lets a run go on unchecked without
  // saying so.
  Readiness prepare(const Image& image, WatchMode mode, std::string& note);
  // Adds the hooks to the engine the image is loaded in; `fault` ends the run.
  bool install(uc_engine* uc, Fault fault, std::string& error);

  // The sub-word stores the scan hooks (Scan mode); the qemu engine traps the same ones.
  struct WatchedStore {
    std::uint32_t address;
    SubWordStore store;
  };
  const std::vector<WatchedStore>& watchedStores() const { return stores_; }

 private:

  bool scan(const Image& image, std::string& why);
  void onScannedStore(std::uint64_t address);
  void onBlock(std::uint64_t address);
  void onWrite(std::uint64_t address, int size);
  const CopyRoutine* routineAt(std::uint64_t address) const;
  bool readReg(int reg, std::uint32_t& value);

  static void scannedStoreHook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<StoreWatch*>(user)->onScannedStore(address);
  }
  static void blockHook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<StoreWatch*>(user)->onBlock(address);
  }
  static void writeHook(uc_engine*, uc_mem_type, std::uint64_t address, int size, std::int64_t, void* user) {
    static_cast<StoreWatch*>(user)->onWrite(address, size);
  }

  WatchMode mode_ = WatchMode::Scan;
  std::vector<CopyRoutine> routines_;
  std::vector<WatchedStore> stores_;
  uc_engine* uc_ = nullptr;
  Fault fault_;
  bool faulted_ = false;

  // Exact mode: whether a copy routine runs. A call enters it at its first word with the return
  // address in lr; the call is over when the thread comes back there with the stack as it was.
  bool inCall_ = false;
  std::uint32_t returnTo_ = 0;
  std::uint32_t callSp_ = 0;
  bool active_ = false;  // the block that runs now belongs to a copy call
};

} // namespace emu

#endif // EMU_STORE_WATCH_H
