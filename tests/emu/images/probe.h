// tests/emu/images/probe.h - the probe image's static storage, through which a test steers it.
#ifndef TESTS_EMU_IMAGES_PROBE_H
#define TESTS_EMU_IMAGES_PROBE_H

#include <cstdint> // uint32_t, int32_t

// The test writes these into the image's memory (found by symbol name) before the run; zero
// otherwise.
enum ProbeMode : std::uint32_t {
  kProbeReturn = 0,   // main returns probeValue
  kProbeExit = 1,     // main calls exit(probeValue)
  kProbeRunaway = 2,  // main spins in a branch to itself of its own, never reaching exit
  kProbeCopies = 3,   // main runs probeCopies[0 .. probeCopyCount) and returns how many it ran
  kProbeBusy = 4,     // main counts up probeValue for ever: a loop that is no branch to itself
};

enum ProbeRoutine : std::uint32_t { kProbeMemcpy = 0, kProbeStrncpy = 1 };

// One copy call: routine(dst, src, n), addresses in the image's memory.
struct ProbeCopy {
  std::uint32_t routine, dst, src, n;
};

constexpr std::uint32_t kProbeMaxCopies = 64;
constexpr std::uint32_t kProbeArenaBytes = 1024;

#endif // TESTS_EMU_IMAGES_PROBE_H
