// sim/completion_records.cpp - the completion record ring.
#include "sim/completion_records.h"

#include "sim/byte_order.h" // storeWord

namespace sim {

// Hands out, frees and fills the slots of a fixed ring, with busy_ marking those in use. The area
// is requested once, at the first acquire; a result of 0 is remembered, so later calls return -1
// too. write needs an index that acquire returned.
std::int32_t CompletionRecords::acquire() {
  if (!mapped_) {
    mapped_ = true;
    base_ = memory_.recordArea(kCount * kBytes);
  }
  if (base_ == 0) return -1;
  for (unsigned i = 0; i < kCount; ++i) {
    const unsigned index = (next_ + i) % kCount;
    if (!busy_[index]) {
      busy_[index] = true;
      // The next search starts past this slot, wrapping from 63 to 0, which delays its reuse.
      next_ = (index + 1) % kCount;
      return static_cast<std::int32_t>(index);
    }
  }
  return -1;
}

void CompletionRecords::release(std::int32_t index) {
  if (index >= 0 && static_cast<unsigned>(index) < kCount) busy_[static_cast<unsigned>(index)] = false;
}

bool CompletionRecords::write(std::int32_t index, std::uint32_t seq, std::uint32_t status, std::uint32_t command) {
  // One write of the whole record, each word in the tool's byte order.
  const std::uint32_t words[4] = {seq, status, command, 0};
  const bool big = memory_.bigEndian();
  std::uint8_t bytes[kBytes];
  for (unsigned w = 0; w < 4; ++w) storeWord(bytes + 4 * w, words[w], big);
  return memory_.write(address(index), bytes, kBytes);
}

} // namespace sim
