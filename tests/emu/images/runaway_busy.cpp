// tests/emu/images/runaway_busy.cpp - an image whose main counts for ever without a kernel call or
// console output: a loop that is no branch to itself. It counts in a register, so it reaches the
// runner's budget in a second or two (a loop that stores on every pass runs many times slower).
#include <cstdint> // int32_t

namespace dvd {

std::int32_t main() {
  for (;;) asm volatile("add r3, r3, #1" ::: "r3");
}

} // namespace dvd
