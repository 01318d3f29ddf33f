// report/section_digest.h - MD5 digests of pattern sections, computed in parallel over one copy of
// the test disc that the simulator's own pattern generator makes (independent of the tool's code).
#ifndef REPORT_SECTION_DIGEST_H
#define REPORT_SECTION_DIGEST_H

#include <array>
#include <cstddef> // size_t
#include <cstdint>
#include <vector>

namespace report {

using Digest = std::array<std::uint8_t, 16>;

struct SectionRequest {
  std::uint32_t offset = 0; // pattern offset (a multiple of 4)
  std::uint32_t size = 0;
};

// The threads a parallel job uses when asked for 0: every core this process may run on.
unsigned defaultThreads();

// The MD5 of pattern bytes [offset, offset + size) (OpenSSL's MD5 over the generated disc).
Digest patternDigest(std::uint32_t offset, std::uint32_t size);

// The digests of all the sections, out[i] for sections[i], on `threads` threads (0: all cores).
// Sections are handed out one at a time, so large and small ones balance across the threads.
std::vector<Digest> patternDigests(const std::vector<SectionRequest>& sections, unsigned threads = 0);

// Iteration i's section as the stress loop draws it (sim::LoopSections' i-th section): size from
// pattern word 2i AND sim::kLoopSizeMask, offset from pattern word 2i + 1 AND sim::kLoopOffsetMask.
SectionRequest loopSection(std::uint32_t iteration);

} // namespace report

#endif // REPORT_SECTION_DIGEST_H
