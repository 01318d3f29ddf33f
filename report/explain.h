// report/explain.h - what made a failed section's printed "Disk MD5 Sum": the usual drive and
// driver mechanisms tested against it, cheapest first, from the disc's bytes (the pattern, or a disc
// image), with a prefix digest per chunk so that a test of one chunk costs about one pass over the
// rest of the section.
#ifndef REPORT_EXPLAIN_H
#define REPORT_EXPLAIN_H

#include <cstddef> // size_t
#include <cstdint>
#include <string>
#include <vector>

#include "report/explanation.h"    // Explanation, the record filled
#include "report/section_digest.h" // Digest
#include "sim/loop.h"              // sim::Section, kLoopChunk

namespace report {

// The disc's bytes as the explanation reads them. Only [knownBegin(), knownEnd()) is known: a
// mechanism that would need bytes outside it is not tested.
class DiscBytes {
 public:
  virtual ~DiscBytes() = default;
  virtual std::uint64_t knownBegin() const = 0;
  virtual std::uint64_t knownEnd() const = 0;
  // Disc bytes [offset, offset + n), all inside the known range; false if they cannot be read.
  virtual bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const = 0;
  // The bytes in place when the source is held in memory, else nullptr.
  virtual const std::uint8_t* view(std::uint64_t, std::size_t) const { return nullptr; }
};

// The test disc as burned: the pattern from disc byte 0x40000 on. What lies below it on a real disc
// is not known without an image, so it is outside the known range.
class PatternBytes final : public DiscBytes {
 public:
  std::uint64_t knownBegin() const override;
  std::uint64_t knownEnd() const override;
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const override;
  const std::uint8_t* view(std::uint64_t offset, std::size_t n) const override;
};

// A disc image file or block device (--disc): every byte it holds is known.
class ImageBytes final : public DiscBytes {
 public:
  // Opens the image; false when it cannot be opened or its size read.
  bool open(const std::string& path);
  ~ImageBytes() override;
  std::uint64_t knownBegin() const override { return 0; }
  std::uint64_t knownEnd() const override { return size_; }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const override;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

struct ExplainRequest {
  sim::Section section;        // the failed section
  Digest diskSum{};            // its printed "Disk MD5 Sum"
  std::uint32_t readErrors = 0; // read-error lines the iteration carried
  // The loop's first iteration (0 in the product): the buffer is zeros before it.
  std::uint32_t firstIteration = 0;
  const DiscBytes* disc = nullptr; // nullptr: the pattern
  bool image = false;              // `disc` is an image: a bad burn can be told
  // A chunk another test has singled out (a dump that differs from the pattern in it alone): its
  // short transfers are tested in whole words as well. -1: none.
  std::int64_t singledOutChunk = -1;
  unsigned threads = 0;          // 0: every core this process may use
  // The search gives up after this much processor time, summed over its threads (searchComplete
  // false then); the largest section's whole search takes less on one core of a small machine.
  double budgetSeconds = 4.5;
};

// Tests the mechanisms and fills the record: the first that gives the printed digest, every other
// that gives the very same bytes, the chunks and disc bytes it names, a line for a person.
Explanation explainSection(const ExplainRequest& request);

// The 1024 bytes the tool's transfer buffer holds when `section` begins: what the previous
// sections' last reads left there (zeros before the loop's first iteration). False if a byte it
// needs is not known.
bool bufferBefore(const sim::Section& section, std::uint32_t firstIteration, const DiscBytes& disc,
                  std::uint8_t (&buffer)[sim::kLoopChunk]);

// The section's bytes as `kind` delivers them (the chunk and value the explanation names), for
// tests and the disc map: false when the bytes it needs are not known.
struct Mechanism {
  ExplanationKind kind = ExplanationKind::None;
  std::uint32_t firstChunk = 0, lastChunk = 0; // the chunks a chunk mechanism names
  std::int64_t value = 0;                      // Shifted: bytes; ShortTransfer: bytes that arrived
};
bool mechanismBytes(const Mechanism& m, const sim::Section& section, std::uint32_t firstIteration, const DiscBytes& disc,
                    std::vector<std::uint8_t>& out);

// "explanation: ..." lines, one per failed section that was explained (empty when none).
struct Results;
std::string explanationSummary(const Results& results);

} // namespace report

#endif // REPORT_EXPLAIN_H
