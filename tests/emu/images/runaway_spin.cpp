// tests/emu/images/runaway_spin.cpp - an image whose main spins in a branch to itself of its own,
// with no symbol to mark it as a halt.
#include <cstdint> // int32_t

namespace dvd {

std::int32_t main() {
  for (;;) asm volatile("");
}

} // namespace dvd
