// tools/disc_content.h - the test disc's bytes in order, in pieces of any length, with fixed memory.
#ifndef TOOLS_DISC_CONTENT_H
#define TOOLS_DISC_CONTENT_H

#include <cstddef>
#include <cstdint>

#include "sim/pattern.h" // sim::PatternStream

namespace tools {

// Disc bytes from 0 on: zeros below the pattern base, then the pattern. Each call continues where
// the last one stopped, so a disc of any size streams through a buffer of any size.
class DiscContent {
 public:
  void next(std::uint8_t* dst, std::size_t n);
  std::uint64_t offset() const { return offset_; }

 private:
  sim::PatternStream pattern_;
  std::uint64_t offset_ = 0;
  // The pattern comes in whole words; a piece that ends inside one keeps the rest of it here.
  std::uint8_t word_[4] = {};
  std::size_t wordLeft_ = 0;
};

} // namespace tools

#endif // TOOLS_DISC_CONTENT_H
