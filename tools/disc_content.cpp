// tools/disc_content.cpp - the test disc's bytes in order, in pieces of any length.
#include "tools/disc_content.h"

#include <algorithm>
#include <cstring>

namespace tools {

// Writes zeros up to kPatternBase, then bytes from pattern_, which is asked only for multiples of
// four. The unused end of a split word stays in word_ for the next call.
void DiscContent::next(std::uint8_t* dst, std::size_t n) {
  if (offset_ < sim::kPatternBase && n > 0) {
    const std::size_t zeros = static_cast<std::size_t>(std::min<std::uint64_t>(n, sim::kPatternBase - offset_));
    std::memset(dst, 0, zeros);
    dst += zeros;
    n -= zeros;
    offset_ += zeros;
  }
  while (n > 0 && wordLeft_ > 0) {
    *dst++ = word_[4 - wordLeft_--];
    --n;
    ++offset_;
  }
  const std::size_t whole = n & ~std::size_t{3};
  if (whole > 0) {
    pattern_.next(dst, whole);
    dst += whole;
    n -= whole;
    offset_ += whole;
  }
  // With 10 bytes wanted, 8 went straight to dst; 2 come from a fresh word and wordLeft_ stays 2.
  if (n > 0) {
    pattern_.next(word_, 4);
    wordLeft_ = 4;
    while (n > 0) {
      *dst++ = word_[4 - wordLeft_--];
      --n;
      ++offset_;
    }
  }
}

} // namespace tools
