// report/pattern_table.cpp - the verified table of the loop's sections and their pattern digests.
#include "report/pattern_table.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "report/section_digest.h" // patternDigests: the checker's own digests of the sections
#include "sim/byte_order.h"        // loadBigWord, storeWord
#include "sim/pattern.h"            // PatternStream

namespace report {
namespace {

using Format = PatternTableFormat;

// The header's words after the magic, in order.
enum HeaderWord : std::size_t {
  // The enumerators serve as indices: expectedHeader() lists its values in this order,
  // headerWord() turns one into a file offset, and checkHeader() compares word by word. A new word
  // goes before kHeaderWords and needs its value at the same place in expectedHeader().
  kVersionWord,
  kHeaderBytesWord,
  kEntryBytesWord,
  kCountWord,
  kBaseWord,
  kSizeMaskWord,
  kOffsetMaskWord,
  kChunkWord,
  kFirstWordWord,
  kHeaderWords,
};
// The magic and the 36 bytes of words must fit in the space set aside for the header, or the last
// words would run into the first entry.
static_assert(sizeof Format::kMagic + 4 * kHeaderWords <= Format::kHeaderBytes);

// The first four bytes of a fresh stream, read big-endian. As a header word they let checkHeader()
// tell a table whose pattern starts differently.
std::uint32_t firstPatternWord() {
  sim::PatternStream stream;
  std::uint8_t word[4];
  stream.next(word, sizeof word);
  return sim::loadBigWord(word);
}

// The header this build's pattern and loop give.
std::array<std::uint32_t, kHeaderWords> expectedHeader() {
  return {Format::kVersion,
          static_cast<std::uint32_t>(Format::kHeaderBytes),
          static_cast<std::uint32_t>(Format::kEntryBytes),
          sim::kLoopIterations,
          static_cast<std::uint32_t>(sim::kPatternBase),
          sim::kLoopSizeMask,
          sim::kLoopOffsetMask,
          sim::kLoopChunk,
          firstPatternWord()};
}

const char* headerWordName(std::size_t word) {
  switch (word) {
    case kVersionWord: return "format version";
    case kHeaderBytesWord: return "header size";
    case kEntryBytesWord: return "entry size";
    case kCountWord: return "iteration count";
    case kBaseWord: return "pattern base";
    case kSizeMaskWord: return "size mask";
    case kOffsetMaskWord: return "offset mask";
    case kChunkWord: return "chunk size";
    case kFirstWordWord: return "pattern's first word";
  }
  return "header word";
}

std::uint32_t headerWord(const std::uint8_t* bytes, std::size_t word) {
  // Big-endian, at 4 bytes a word: kCountWord, index 3, lies 12 bytes past the magic.
  return sim::loadBigWord(bytes + sizeof Format::kMagic + 4 * word);
}

// An entry holds the section's offset at byte 0, its size at 4 and its digest from 8. Nothing is
// checked here: bytes must be a whole table and iteration below sim::kLoopIterations.
const std::uint8_t* entry(const std::vector<std::uint8_t>& bytes, std::uint32_t iteration) {
  return bytes.data() + Format::kHeaderBytes + std::size_t{iteration} * Format::kEntryBytes;
}

// Eight digits, the high one first, zeros kept: 31 gives 0x0000001F.
std::string hex32(std::uint32_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
  return s;
}

bool checkHeader(const std::vector<std::uint8_t>& bytes, std::string& error) {
  // The size comes first because the reads below and in checkSections() go by fixed offsets.
  if (bytes.size() != Format::kFileBytes) {
    error = "it holds " + std::to_string(bytes.size()) + " bytes, not " + std::to_string(Format::kFileBytes);
    return false;
  }
  if (std::memcmp(bytes.data(), Format::kMagic, sizeof Format::kMagic) != 0) {
    error = "it does not start with the table's mark \"VARNPTAB\"";
    return false;
  }
  const auto want = expectedHeader();
  for (std::size_t w = 0; w < kHeaderWords; ++w) {
    const std::uint32_t got = headerWord(bytes.data(), w);
    if (got == want[w]) continue;
    error = "its " + std::string(headerWordName(w)) + " is " + hex32(got) + ", this build's is " + hex32(want[w]);
    return false;
  }
  return true;
}

// Every entry's section as the loop draws it, in turn (a few milliseconds: no disc needed).
bool checkSections(const std::vector<std::uint8_t>& bytes, std::string& error) {
  // The sections are drawn one after another, so the entries must be compared in iteration order
  // from 0.
  sim::LoopSections draws;
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    const sim::Section want = draws.next();
    const std::uint8_t* e = entry(bytes, i);
    if (sim::loadBigWord(e) == want.offset && sim::loadBigWord(e + 4) == want.size) continue;
    error = "iteration " + std::to_string(i) + "'s section is not the loop's";
    return false;
  }
  return true;
}

std::string digestHex(const TableDigest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 0xF];
  }
  return s;
}

} // namespace

TableDigest tableDigest(const std::uint8_t* data, std::size_t n) {
  TableDigest d{};
  unsigned length = 0;
  EVP_Digest(data, n, d.data(), &length, EVP_sha256(), nullptr);
  return d;
}

// bytes_ is emptied first and filled only after every check has passed, so a refused table leaves
// none behind. The header is checked before the digest so that a table made for other settings
// gets a message naming the word that differs.
bool PatternTable::take(std::vector<std::uint8_t> bytes, const TableDigest& expected, std::string& error) {
  bytes_.clear();
  if (!checkHeader(bytes, error)) return false;
  const TableDigest got = tableDigest(bytes.data(), bytes.size());
  if (got != expected) {
    error = "its SHA-256 is " + digestHex(got) + ", not the " + digestHex(expected) + " this program was built with";
    return false;
  }
  if (!checkSections(bytes, error)) return false;
  bytes_ = std::move(bytes);
  return true;
}

bool PatternTable::load(const std::string& path, const TableDigest& expected, std::string& error) {
  bytes_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open it: " + std::string(std::strerror(errno));
    return false;
  }
  // One byte more than a table holds tells a longer file from a table without reading all of it.
  std::vector<std::uint8_t> bytes(Format::kFileBytes + 1);
  // A file shorter than the buffer sets failbit and eofbit, which is normal here, so only bad()
  // counts as a read error.
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) {
    error = "cannot read it";
    return false;
  }
  // Cut to what was read; a file that is too long leaves kFileBytes + 1 bytes and fails
  // checkHeader()'s size test.
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return take(std::move(bytes), expected, error);
}

// Needs a table that take() accepted, since bytes_ is otherwise empty.
sim::Section PatternTable::section(std::uint32_t iteration) const {
  const std::uint8_t* e = entry(bytes_, iteration);
  return sim::Section{iteration, sim::loadBigWord(e), sim::loadBigWord(e + 4)};
}

std::array<std::uint8_t, 16> PatternTable::digest(std::uint32_t iteration) const {
  std::array<std::uint8_t, 16> d;
  std::memcpy(d.data(), entry(bytes_, iteration) + 8, d.size());
  return d;
}

std::vector<std::uint8_t> makePatternTable(unsigned threads) {
  // Zeros fill what the header words leave of kHeaderBytes, so the same sections and digests give
  // the same bytes and the same SHA-256.
  std::vector<std::uint8_t> bytes(Format::kFileBytes, 0);
  std::memcpy(bytes.data(), Format::kMagic, sizeof Format::kMagic);
  const auto header = expectedHeader();
  for (std::size_t w = 0; w < kHeaderWords; ++w) {
    sim::storeWord(bytes.data() + sizeof Format::kMagic + 4 * w, header[w], true);
  }
  std::vector<sim::Section> sections;
  sections.reserve(sim::kLoopIterations);
  // checkSections() draws these again through LoopSections, so sectionOf(i) has to agree with the
  // draw for iteration i, or take() refuses the table.
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) sections.push_back(sim::sectionOf(i));
  const std::vector<Digest> digests = patternDigests(sections, threads);
  for (std::uint32_t i = 0; i < sim::kLoopIterations; ++i) {
    std::uint8_t* e = bytes.data() + Format::kHeaderBytes + std::size_t{i} * Format::kEntryBytes;
    sim::storeWord(e, sections[i].offset, true);
    sim::storeWord(e + 4, sections[i].size, true);
    std::memcpy(e + 8, digests[i].data(), digests[i].size());
  }
  return bytes;
}

} // namespace report
