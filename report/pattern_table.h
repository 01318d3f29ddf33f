// report/pattern_table.h - the stress loop's 100000 sections with their pattern digests, as one
// verified file: made at build time from the simulator's generator and OpenSSL's MD5, loaded by the
// checker so that a clean log is checked without digesting every section again.
#ifndef REPORT_PATTERN_TABLE_H
#define REPORT_PATTERN_TABLE_H

#include <array>
#include <cstddef> // size_t
#include <cstdint>
#include <string>
#include <vector>

#include "sim/loop.h" // Section, the loop's constants

namespace report {

// The file: a 64-byte header, then one 24-byte entry per iteration (pattern offset, size, the MD5 of
// the section's pattern bytes). Every number is stored most significant byte first.
//   header: "VARNPTAB", format version, header bytes, entry bytes, entry count, pattern base, size
//           mask, offset mask, chunk bytes, the pattern's first word (the generator's fingerprint),
//           zeros to 64 bytes.
struct PatternTableFormat {
  static constexpr char kMagic[8] = {'V', 'A', 'R', 'N', 'P', 'T', 'A', 'B'};
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::size_t kHeaderBytes = 64;
  static constexpr std::size_t kEntryBytes = 24;
  static constexpr std::size_t kFileBytes = kHeaderBytes + kEntryBytes * sim::kLoopIterations;
};

// The file's own digest (SHA-256 of all its bytes): varn-log carries the one of the table its build
// made, so a table from another build, or a damaged one, is never taken for the pattern.
using TableDigest = std::array<std::uint8_t, 32>;

class PatternTable {
 public:
  // Reads and checks the file at `path` (size, header, the pattern parameters, its SHA-256 against
  // `expected`, and every entry's section against the loop's own draw). False with the reason in
  // `error` otherwise; the table is then empty.
  bool load(const std::string& path, const TableDigest& expected, std::string& error);
  // The same checks on bytes already in memory.
  bool take(std::vector<std::uint8_t> bytes, const TableDigest& expected, std::string& error);

  bool loaded() const { return !bytes_.empty(); }
  // Iteration i's section (i below sim::kLoopIterations) and its pattern digest.
  sim::Section section(std::uint32_t iteration) const;
  std::array<std::uint8_t, 16> digest(std::uint32_t iteration) const;

 private:
  std::vector<std::uint8_t> bytes_;
};

// The whole table, made from the simulator's generator with OpenSSL's MD5 on `threads` threads (0:
// every core).
std::vector<std::uint8_t> makePatternTable(unsigned threads = 0);

// SHA-256 of `n` bytes.
TableDigest tableDigest(const std::uint8_t* data, std::size_t n);

} // namespace report

#endif // REPORT_PATTERN_TABLE_H
