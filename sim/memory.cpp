// sim/memory.cpp - word access in the tool's byte order, and plain host memory.
#include "sim/memory.h"

#include <sys/mman.h> // mmap, MAP_32BIT

#include <bit>     // std::endian
#include <cstring> // std::memcpy

#include "sim/byte_order.h" // loadWord, storeWord

namespace sim {

bool Memory::read32(Addr addr, std::uint32_t& value) {
  std::uint8_t b[4];
  if (!read(addr, b, sizeof b)) return false;
  value = loadWord(b, bigEndian());
  return true;
}

bool Memory::write32(Addr addr, std::uint32_t value) {
  std::uint8_t b[4];
  storeWord(b, value, bigEndian());
  return write(addr, b, sizeof b);
}

bool Memory::readString(Addr addr, std::string& out, std::size_t max) {
  out.clear();
  for (std::size_t i = 0; i <= max; ++i) {
    char c = 0;
    if (!read(addr + i, &c, 1)) return false;
    if (c == '\0') return true;
    out.push_back(c);
  }
  return false;
}

namespace {

// A host range is usable when it is not at address 0 and does not wrap around the address space.
bool usable(Addr addr, std::size_t n) { return n == 0 || (addr != 0 && addr + n >= addr); }

constexpr std::size_t kPage = 4096;

// An anonymous mapping wholly below 2^32, or nullptr.
void* mapLow(std::size_t bytes) {
#ifdef MAP_32BIT
  // MAP_32BIT places the mapping in the first 2 GiB.
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p != MAP_FAILED) return p;
#endif
  // Elsewhere: ask for low addresses by hint and keep only a mapping that landed there.
  for (Addr hint = 0x10000000; hint + bytes <= 0x100000000ull; hint += 0x10000000) {
    void* q = mmap(reinterpret_cast<void*>(hint), bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (q == MAP_FAILED) continue;
    if (toAddr(q) + bytes <= 0x100000000ull) return q;
    munmap(q, bytes);
  }
  return nullptr;
}

} // namespace

HostMemory::~HostMemory() {
  if (area_ != nullptr) munmap(area_, areaSize_);
}

bool HostMemory::read(Addr addr, void* dst, std::size_t n) {
  if (!usable(addr, n)) return false;
  if (n != 0) std::memcpy(dst, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(addr)), n);
  return true;
}

bool HostMemory::write(Addr addr, const void* src, std::size_t n) {
  if (!usable(addr, n)) return false;
  if (n != 0) std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(addr)), src, n);
  return true;
}

bool HostMemory::bigEndian() const { return std::endian::native == std::endian::big; }

Addr HostMemory::recordArea(std::size_t bytes) {
  if (bytes == 0) return 0;
  // One area per memory: a later request is served from it when it fits.
  if (area_ != nullptr) return bytes <= areaSize_ ? toAddr(area_) : 0;
  const std::size_t rounded = (bytes + kPage - 1) / kPage * kPage;
  void* p = mapLow(rounded);
  if (p == nullptr) return 0;
  area_ = p;
  areaSize_ = rounded;
  return toAddr(area_);
}

} // namespace sim
