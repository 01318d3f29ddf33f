// report/section_digest.h - MD5 digests of pattern sections, computed in parallel over one copy of
// the test disc that the simulator's own pattern generator makes (independent of the tool's code).
#ifndef REPORT_SECTION_DIGEST_H
#define REPORT_SECTION_DIGEST_H

#include <array>
#include <cstddef> // size_t
#include <cstdint>
#include <vector>

#include "sim/loop.h" // sim::Section

namespace report {

using Digest = std::array<std::uint8_t, 16>;

// The threads a parallel job uses when asked for 0: every core this process may run on.
unsigned defaultThreads();

// The MD5 of pattern bytes [offset, offset + size) (OpenSSL's MD5 over the generated disc).
Digest patternDigest(std::uint32_t offset, std::uint32_t size);

// The digests of all the sections, out[i] for sections[i], on `threads` threads (0: all cores).
// Sections are handed out one at a time, so large and small ones balance across the threads.
std::vector<Digest> patternDigests(const std::vector<sim::Section>& sections, unsigned threads = 0);

} // namespace report

#endif // REPORT_SECTION_DIGEST_H
