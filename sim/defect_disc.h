// sim/defect_disc.h - a disc with defects: the areas a GNU ddrescue mapfile marks bad, served over
// another disc backend as read errors (every time, or now and then) or as wrong bytes.
#ifndef SIM_DEFECT_DISC_H
#define SIM_DEFECT_DISC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/disc.h" // Disc, the backend decorated

namespace sim {

// One block of a mapfile's list: bytes [begin, end) and their status character.
struct MapArea {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  char status = '?';
};

// A mapfile's block list, as read.
struct DefectMap {
  std::vector<MapArea> blocks; // contiguous, in order
  // The areas that are defects: '-' (bad sectors), '*' (non-trimmed), '/' (non-scraped). '+'
  // (finished) and '?' (never tried) are not.
  std::vector<MapArea> defects() const;
};

// Reads a mapfile's text: comments ('#' at a line's start or after whitespace), the status line
// (position, status, an optional pass), then one "pos size status" block per line, the numbers
// decimal, 0x-hexadecimal or 0-octal. Strict: a line that is not one of these, a block of size 0,
// a block that leaves a gap after the one before or overlaps it, or one that ends past the largest
// position (2^63 - 1) is refused; false with "line N: reason" in error and the map left empty.
bool parseDefectMap(std::string_view text, DefectMap& map, std::string& error);

// What reading a defect does.
enum class DefectKind : int {
  Error,     // every read touching it fails: a persistent read error
  Flaky,     // a read touching it fails with a probability (a seeded draw per read and area)
  WrongData, // reads succeed, with every byte of the area inverted
};

struct DefectBehaviour {
  DefectKind kind = DefectKind::Error;
  double probability = 1.0; // Flaky: the chance that a read fails, in (0, 1]
  std::uint64_t seed = 0;   // Flaky: the draws' seed
};

// The behaviour of each defect status ('-', '*', '/'): a persistent read error unless set.
struct DefectKinds {
  DefectBehaviour bad, nonTrimmed, nonScraped;
  const DefectBehaviour& of(char status) const;
};

// Reads one "[STATUS=]KIND" into kinds: STATUS one of '-', '*', '/' (none: all three), KIND
// "error", "wrong" or "flaky:P[:SEED]" (P in (0, 1], SEED a number, 0 by default). False with a
// one-line reason.
bool parseDefectKind(std::string_view spec, DefectKinds& kinds, std::string& error);

// What the defects did in a run.
struct DefectStats {
  std::uint64_t failedReads = 0;   // reads that touched a defect and failed
  std::uint64_t wrongReads = 0;    // reads that returned inverted bytes
  std::uint64_t flakyPassed = 0;   // reads that touched a flaky defect and passed
};

// The inner disc's bytes, except where a defect is: a read touching one fails or returns wrong
// bytes as its kind says. It keeps no in-memory view of a range with a defect, so the drive reads
// such a range through read() and turns its failure into an error status as for any disc.
class DefectDisc final : public Disc {
 public:
  DefectDisc(std::unique_ptr<Disc> inner, const DefectMap& map, const DefectKinds& kinds);

  std::uint64_t size() const override { return inner_->size(); }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;
  const std::uint8_t* view(std::uint64_t offset, std::size_t n) const override;

  const DefectStats& stats() const { return stats_; }
  // The defects that lie, wholly or in part, past the inner disc's end (never read).
  std::size_t defectsPastEnd() const;
  std::size_t defectCount() const { return defects_.size(); }

 private:
  struct Defect {
    std::uint64_t begin, end;
    DefectBehaviour behaviour;
  };
  // The index of the first defect ending after offset.
  std::size_t firstAfter(std::uint64_t offset) const;
  bool flakyFails(const DefectBehaviour& b);

  std::unique_ptr<Disc> inner_;
  std::vector<Defect> defects_; // in order, not overlapping
  DefectStats stats_;
  std::uint64_t draws_ = 0;
};

} // namespace sim

#endif // SIM_DEFECT_DISC_H
