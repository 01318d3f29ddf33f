// sim/completion_records.h - the ring of completion records that asynchronous device controls'
// messages point to, kept in memory addressable with 32 bits.
#ifndef SIM_COMPLETION_RECORDS_H
#define SIM_COMPLETION_RECORDS_H

#include <array>
#include <cstdint>

#include "sim/memory.h"

namespace sim {

// Record layout, four 32-bit words in the tool's byte order:
//   0: sequence number of the command (1 for the first asynchronous control of the run)
//   1: the driver's status
//   2: the command number
//   3: zero
// A record is in use from its command until its message is taken from its queue (or dropped), and
// records are handed out round robin, so none is reused while its message can still be in a queue
// or while the tool may still be reading it after the receive.
class CompletionRecords {
 public:
  static constexpr unsigned kCount = 64;
  static constexpr unsigned kBytes = 16;

  explicit CompletionRecords(Memory& memory) : memory_(memory) {}

  // A free record, or -1 when there is no record area or every record is in use.
  std::int32_t acquire();
  void release(std::int32_t index);
  Addr address(std::int32_t index) const { return base_ + static_cast<Addr>(index) * kBytes; }
  bool write(std::int32_t index, std::uint32_t seq, std::uint32_t status, std::uint32_t command);

 private:
  Memory& memory_;
  Addr base_ = 0;
  bool mapped_ = false;
  std::array<bool, kCount> busy_{};
  unsigned next_ = 0;
};

} // namespace sim

#endif // SIM_COMPLETION_RECORDS_H
