// tests/tools/transcript.cpp - the console text a correct run prints, built independently of the tool.
#include "tests/tools/transcript.h"

#include <cstdio>

#include "tests/app/world.h" // sectionOf, patternMd5, the set-up lines, matchedIteration

namespace tools_test {

// Builds the expected console text from the test support's sections, digests and fixed lines, so a
// tool's output can be compared with it whole. A full transcript is the set-up lines followed by
// the matched iterations in order.
Section section(int iteration) {
  const testing_support::Section s = testing_support::sectionOf(iteration);
  return {s.size, s.offset};
}

std::string patternMd5(std::uint32_t offset, std::uint32_t size) { return testing_support::patternMd5(offset, size); }

std::string setupLines() { return testing_support::kSetupLines + testing_support::kOpenOk; }

// An empty discDigest means the disc matched, and the expected digest is printed on both lines.
std::string iterationReport(int iteration, const std::string& discDigest) {
  const Section s = section(iteration);
  const std::string expected = patternMd5(s.offset, s.size);
  // With 32-bit values the longest line is 71 characters plus the terminator.
  char line[96];
  std::snprintf(line, sizeof line, "Iteration %d: Reading %u bytes from offset %u\n", iteration, s.size, s.offset);
  return std::string(line) + "Running RNG forward.\nGenerating random sequence\n" +
         "Disk MD5 Sum: " + (discDigest.empty() ? expected : discDigest) + "\n" + "Rand MD5 Sum: " + expected + "\n";
}

std::string matchedIteration(int iteration) { return testing_support::matchedIteration(iteration); }

std::string transcript(int iterations) {
  std::string text = setupLines();
  // Numbering starts at 0; a count of 0 leaves only the set-up.
  for (int i = 0; i < iterations; ++i) text += matchedIteration(i);
  return text;
}

} // namespace tools_test
