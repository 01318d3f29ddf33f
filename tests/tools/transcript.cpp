// tests/tools/transcript.cpp - the console text a correct run prints, built independently of the tool.
#include "tests/tools/transcript.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sim/pattern.h"

namespace tools_test {

namespace {
std::uint32_t bigEndianWord(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
} // namespace

Section section(int iteration) {
  std::uint8_t words[8];
  sim::testDiscBytes(sim::kPatternBase + 8 * static_cast<std::uint64_t>(iteration), words, sizeof words);
  return {bigEndianWord(words) & 0x7FFE0u, bigEndianWord(words + 4) & 0x3FFFFFCu};
}

std::string patternMd5(std::uint32_t offset, std::uint32_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
  std::vector<std::uint8_t> chunk(1 << 16);
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(chunk.size()), size - done);
    sim::testDiscBytes(sim::kPatternBase + offset + done, chunk.data(), n);
    EVP_DigestUpdate(ctx, chunk.data(), n);
    done += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", digest[i]);
    hex += byte;
  }
  return hex;
}

std::string setupLines() {
  return "Stress tests starting in 10 seconds\n"
         "(doSleep) Sleeping for 10 seconds.\n"
         "(doSleep) Done sleeping.\n"
         "(DVDLowInit) VARN_Open succeeded\n";
}

std::string iterationReport(int iteration, const std::string& discDigest) {
  const Section s = section(iteration);
  const std::string expected = patternMd5(s.offset, s.size);
  char line[96];
  std::snprintf(line, sizeof line, "Iteration %d: Reading %u bytes from offset %u\n", iteration, s.size, s.offset);
  return std::string(line) + "Running RNG forward.\nGenerating random sequence\n" +
         "Disk MD5 Sum: " + (discDigest.empty() ? expected : discDigest) + "\n" + "Rand MD5 Sum: " + expected + "\n";
}

std::string matchedIteration(int iteration) {
  return iterationReport(iteration) + "Strings matched\n(doSleep) Sleeping for 2 seconds.\n(doSleep) Done sleeping.\n";
}

std::string transcript(int iterations) {
  std::string text = setupLines();
  for (int i = 0; i < iterations; ++i) text += matchedIteration(i);
  return text;
}

} // namespace tools_test
