// emu/emulated_memory.cpp - the kernel's and the drive's access to the emulated CPU's memory.
#include "emu/emulated_memory.h"

#include <algorithm>

#include "sim/hex.h"

namespace emu {

// Keeps its own list of mapped regions beside Unicorn's and tests host reads and writes against
// it. map inserts each region in address order, which covered needs to walk a range in one pass;
// read and write copy nothing unless covered accepts the whole range. The record area is mapped
// the same way, and recordArea gives its address only after mapRecordArea has succeeded.
bool EmulatedMemory::map(std::uint32_t address, std::uint32_t size, std::uint32_t prot, std::string& error) {
  if (address % kPage != 0 || size % kPage != 0 || size == 0 || std::uint64_t{address} + size > 0x100000000ull) {
    error = "cannot map a range that is not whole pages below 4 GiB";
    return false;
  }
  const uc_err err = uc_mem_map(uc_, address, size, prot);
  if (err != UC_ERR_OK) {
    error = "cannot map memory at " + sim::hex32(address) + ": " + uc_strerror(err);
    return false;
  }
  const Region region{address, std::uint64_t{address} + size, (prot & UC_PROT_WRITE) != 0};
  regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), region,
                                   [](const Region& a, const Region& b) { return a.begin < b.begin; }),
                  region);
  return true;
}

bool EmulatedMemory::covered(sim::Addr addr, std::size_t n, bool forWrite) const {
  if (addr >= 0x100000000ull || n > 0x100000000ull - addr) return false;
  std::uint64_t at = addr;
  const std::uint64_t end = addr + n;
  // The range may run across adjacent regions; each part must lie in one with the right.
  for (const Region& r : regions_) {
    if (at >= end) break;
    if (r.end <= at) continue;
    // A gap or a read-only part ends the walk. For 0x1800 to 0x2800 over regions 0x1000-0x2000 and
    // 0x2000-0x3000, `at` moves to 0x2000, then 0x3000, and the range is covered.
    if (r.begin > at || (forWrite && !r.writable)) return false;
    at = r.end;
  }
  return at >= end;
}

bool EmulatedMemory::read(sim::Addr addr, void* dst, std::size_t n) {
  if (n == 0) return true;
  if (!covered(addr, n, false)) return false;
  return uc_mem_read(uc_, addr, dst, n) == UC_ERR_OK;
}

bool EmulatedMemory::write(sim::Addr addr, const void* src, std::size_t n) {
  if (n == 0) return true;
  // uc_mem_write itself ignores page protection, so the write right is enforced here.
  if (!covered(addr, n, true)) return false;
  return uc_mem_write(uc_, addr, src, n) == UC_ERR_OK;
}

bool EmulatedMemory::mapRecordArea(std::string& error) {
  recordMapped_ = map(kRecordAreaBase, kRecordAreaBytes, UC_PROT_READ | UC_PROT_WRITE, error);
  return recordMapped_;
}

sim::Addr EmulatedMemory::recordArea(std::size_t bytes) {
  // Every successful call returns the same base, so a later record reuses the area; 0 means none
  // is available.
  return recordMapped_ && bytes != 0 && bytes <= kRecordAreaBytes ? kRecordAreaBase : 0;
}

} // namespace emu
