// sim/memory.h - how the simulated kernel and drive reach the tool's memory.
#ifndef SIM_MEMORY_H
#define SIM_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

// An address in the tool's memory: a host pointer in the host build, a 32-bit address in the
// emulated target.
using Addr = std::uint64_t;

// The one interface through which the kernel and the drive touch the tool's memory: queue storage,
// command blocks, transfer buffers, message variables, completion records. Every access reports
// whether the whole range was accessible; nothing is touched when it was not.
class Memory {
 public:
  virtual ~Memory() = default;

  virtual bool read(Addr addr, void* dst, std::size_t n) = 0;
  virtual bool write(Addr addr, const void* src, std::size_t n) = 0;
  // True when the tool's words are stored most significant byte first (the target).
  virtual bool bigEndian() const = 0;
  // An area of `bytes` bytes, owned by this memory, at an address below 2^32: the kernel keeps its
  // completion records there so a 32-bit message can locate them. Returns 0 when none can be had.
  virtual Addr recordArea(std::size_t bytes) = 0;

  // 32-bit words in the tool's byte order.
  bool read32(Addr addr, std::uint32_t& value);
  bool write32(Addr addr, std::uint32_t value);
  // A NUL-terminated string of at most `max` characters; false when unreadable or unterminated.
  bool readString(Addr addr, std::string& out, std::size_t max);
};

// Plain host memory: addresses are the tool's own pointers. The record area comes from a mapping
// in the low 2 GiB of the address space.
class HostMemory final : public Memory {
 public:
  HostMemory() = default;
  ~HostMemory() override;
  HostMemory(const HostMemory&) = delete;
  HostMemory& operator=(const HostMemory&) = delete;

  bool read(Addr addr, void* dst, std::size_t n) override;
  bool write(Addr addr, const void* src, std::size_t n) override;
  bool bigEndian() const override;
  Addr recordArea(std::size_t bytes) override;

 private:
  void* area_ = nullptr;
  std::size_t areaSize_ = 0;
};

inline Addr toAddr(const volatile void* p) { return static_cast<Addr>(reinterpret_cast<std::uintptr_t>(p)); }

} // namespace sim

#endif // SIM_MEMORY_H
