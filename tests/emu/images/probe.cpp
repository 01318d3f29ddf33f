// tests/emu/images/probe.cpp - a small image for the emulated-target tests, steered through its
// static storage (probe.h).
#include "tests/emu/images/probe.h"

#include <cstdint> // uint8_t, uintptr_t

#include "libc/stdlib/stdlib.h" // exit
#include "libc/string/string.h" // memcpy, strncpy

extern "C" {
volatile std::uint32_t probeMode;
volatile std::int32_t probeValue;
volatile std::uint32_t probeCopyCount;
volatile ProbeCopy probeCopies[kProbeMaxCopies];
// Sources and destinations of the copies: static storage, so in the word-store region.
alignas(4) std::uint8_t probeArena[kProbeArenaBytes];
}

namespace dvd {

std::int32_t main() {
  switch (probeMode) {
    case kProbeExit:
      exit(probeValue);
    case kProbeRunaway:
      for (;;) asm volatile("");
    case kProbeBusy:
      for (;;) probeValue = probeValue + 1;
    case kProbeCopies: {
      std::uint32_t i = 0;
      for (; i < probeCopyCount && i < kProbeMaxCopies; ++i) {
        const std::uint32_t routine = probeCopies[i].routine;
        void* dst = reinterpret_cast<void*>(static_cast<std::uintptr_t>(probeCopies[i].dst));
        const void* src = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(probeCopies[i].src));
        const std::uint32_t n = probeCopies[i].n;
        if (routine == kProbeStrncpy) {
          strncpy(static_cast<char*>(dst), static_cast<const char*>(src), n);
        } else {
          memcpy(dst, src, n);
        }
      }
      return static_cast<std::int32_t>(i);
    }
    default:
      return probeValue;
  }
}

} // namespace dvd
