// emu/hex.h - addresses and words in the runner's messages.
#ifndef EMU_HEX_H
#define EMU_HEX_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace emu {

// "0x" and eight hexadecimal digits.
inline std::string hex32(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value));
  return text;
}

} // namespace emu

#endif // EMU_HEX_H
