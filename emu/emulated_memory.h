// emu/emulated_memory.h - the emulated CPU's memory as the simulated kernel and drive see it.
#ifndef EMU_EMULATED_MEMORY_H
#define EMU_EMULATED_MEMORY_H

#include <unicorn/unicorn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/memory.h"

namespace emu {

// Big-endian memory of one emulated CPU. The kernel's side may read any mapped byte and write only
// where the image may write (its static storage, the stacks, the record area): a pointer the tool
// hands over into its code or constants is refused like an unmapped one.
class EmulatedMemory final : public sim::Memory {
 public:
  static constexpr std::uint32_t kPage = 0x1000;
  // The kernel's record area: above the word-store region, away from the image. Mapped before the
  // run (mapRecordArea), so the memory map never changes while the image runs.
  static constexpr std::uint32_t kRecordAreaBase = 0x02000000;
  static constexpr std::uint32_t kRecordAreaBytes = 0x10000;

  explicit EmulatedMemory(uc_engine* uc) : uc_(uc) {}

  // Maps whole pages [address, address + size) with Unicorn's UC_PROT_* rights, zero-filled.
  bool map(std::uint32_t address, std::uint32_t size, std::uint32_t prot, std::string& error);
  bool mapRecordArea(std::string& error);

  bool read(sim::Addr addr, void* dst, std::size_t n) override;
  bool write(sim::Addr addr, const void* src, std::size_t n) override;
  bool bigEndian() const override { return true; }
  // The record area, when it is mapped and holds `bytes`; else 0.
  sim::Addr recordArea(std::size_t bytes) override;

 private:
  struct Region {
    std::uint64_t begin, end;
    bool writable;
  };
  bool covered(sim::Addr addr, std::size_t n, bool forWrite) const;

  uc_engine* uc_;
  std::vector<Region> regions_;  // sorted, not overlapping
  bool recordMapped_ = false;
};

} // namespace emu

#endif // EMU_EMULATED_MEMORY_H
