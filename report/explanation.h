// report/explanation.h - what made a failed section's "Disk MD5 Sum": the mechanism found (a chunk
// that transferred nothing, a fill, a short transfer, a shifted or reordered read, a bad burn) with
// the chunks and disc bytes it names, as the summary, JSON, page and disc map read it.
#ifndef REPORT_EXPLANATION_H
#define REPORT_EXPLANATION_H

#include <cstdint> // chunk indices, disc offsets
#include <string>
#include <vector>

namespace report {

// The mechanisms tested, cheapest first; their JSON names are fixed (explanationKindName).
enum class ExplanationKind : int {
  None = 0,          // not explained (no failed section, or not searched)
  NoTransfer,        // a chunk, or a run of chunks, transferred nothing: the buffer kept older bytes
  ZeroFill,          // a chunk filled with zeros
  FfFill,            // a chunk filled with 0xFF
  ShortTransfer,     // a chunk's first bytes new, the rest what the buffer held
  Shifted,           // the section read from another place, whole chunks away
  WordOffsetAsBytes, // each chunk from the disc byte its command's word offset names
  PreviousSection,   // the previous iteration's section
  Swap16,            // each 16-bit unit's bytes swapped
  Swap32,            // each 32-bit unit's bytes reversed
  BadBurn,           // the --disc image holds these bytes: the disc itself is not the pattern
  Unexplained,       // no mechanism gives the printed digest
};

// Chunks [firstChunk, lastChunk] of the section, disc bytes [discBegin, discEnd).
struct ExplainedRange {
  std::uint32_t firstChunk = 0;
  std::uint32_t lastChunk = 0;
  std::uint64_t discBegin = 0;
  std::uint64_t discEnd = 0;
};

struct Explanation {
  ExplanationKind kind = ExplanationKind::None; // the first mechanism that fits
  std::vector<ExplanationKind> alsoFits;        // others that give the very same bytes
  std::vector<ExplainedRange> ranges;           // the chunks it names (empty: the whole section)
  std::int64_t shiftBytes = 0;                  // Shifted: where the bytes came from, relative
  std::uint32_t transferredBytes = 0;           // ShortTransfer: the bytes of the chunk that arrived
  bool searchComplete = true;                   // false: the search was cut short by its bound
  std::string text;                             // one line for a person: mechanism and evidence
  // What was explained, so that a disc image given later can be searched the same way: the printed
  // "Disk MD5 Sum" (32 hex digits), the iteration's read-error lines, the loop's first iteration.
  std::string diskSum;
  std::uint32_t readErrors = 0;
  std::uint32_t firstIteration = 0;
};

// "no-transfer", "zero-fill", ..., "unexplained"; "none" for None.
const char* explanationKindName(ExplanationKind k);

// Whether the mechanism puts the bad bytes on the disc or the drive's reading of it (a disc map
// marks them as bad sectors), rather than in the driver (a shift, a swap, a word offset taken as
// bytes: the disc may be fine).
inline bool explanationOnDisc(ExplanationKind k) {
  switch (k) {
  case ExplanationKind::NoTransfer:
  case ExplanationKind::ZeroFill:
  case ExplanationKind::FfFill:
  case ExplanationKind::ShortTransfer:
  case ExplanationKind::BadBurn:
  case ExplanationKind::Unexplained:
    return true;
  case ExplanationKind::None:
  case ExplanationKind::Shifted:
  case ExplanationKind::WordOffsetAsBytes:
  case ExplanationKind::PreviousSection:
  case ExplanationKind::Swap16:
  case ExplanationKind::Swap32:
    return false;
  }
  return false;
}

} // namespace report

#endif // REPORT_EXPLANATION_H
