// tests/tools/transcript.h - the console text a correct run prints, built independently of the tool:
// sections from the test disc's own bytes, digests by OpenSSL.
#ifndef TESTS_TOOLS_TRANSCRIPT_H
#define TESTS_TOOLS_TRANSCRIPT_H

#include <cstdint>
#include <string>

namespace tools_test {

struct Section {
  std::uint32_t size = 0;
  std::uint32_t offset = 0;  // relative to the pattern
};

// Iteration i's section: its size from pattern word 2i, its offset from pattern word 2i + 1.
Section section(int iteration);
// OpenSSL's MD5 of pattern bytes [offset, offset + size), as 32 lower-case hex digits.
std::string patternMd5(std::uint32_t offset, std::uint32_t size);

// "Stress tests starting in 10 seconds\n" up to "(DVDLowInit) VARN_Open succeeded\n".
std::string setupLines();
// Iteration i's report up to and including its "Rand MD5 Sum" line, with `discDigest` on the disc
// line (the pattern's digest when empty).
std::string iterationReport(int iteration, const std::string& discDigest = {});
// Iteration i's whole text when it matches: the report, "Strings matched" and its pause.
std::string matchedIteration(int iteration);
// The set-up lines and iterations 0 to n - 1, each matched.
std::string transcript(int iterations);

} // namespace tools_test

#endif // TESTS_TOOLS_TRANSCRIPT_H
