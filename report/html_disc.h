// report/html_disc.h - the page's disc picture: where each disc byte is drawn, how often the run's
// sections covered each part of the pattern area, and the SVG that shows it.
#ifndef REPORT_HTML_DISC_H
#define REPORT_HTML_DISC_H

#include <cstddef> // size_t
#include <cstdint> // uint32_t, uint64_t
#include <ostream>
#include <string_view>
#include <vector>

#include "report/results.h"

namespace report::html {

// A half-open range of disc bytes [begin, end).
struct ByteRange {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

// Equal parts of the byte range [begin, end): part i starts at begin + ceil(length * i / count), so
// every byte of the range lies in exactly one part, the one partOf() names.
class Parts {
 public:
  Parts(std::uint64_t begin, std::uint64_t end, std::size_t count);
  std::size_t count() const { return count_; }
  std::uint64_t start(std::size_t i) const; // start(count()) is the range's end
  std::size_t partOf(std::uint64_t byte) const; // byte within [begin, end)

 private:
  std::uint64_t begin_, length_;
  std::size_t count_;
};

// For every part, the largest number of the ranges that cover any one byte of it (0: no byte of the
// part was read). Ranges are clipped to the parts' span; empty ones count nowhere. Cost: a sort of
// the range ends and one pass over the parts, whatever the number of ranges.
std::vector<std::uint32_t> mostCoverage(const std::vector<ByteRange>& ranges, const Parts& parts);

// For every part, whether any of the ranges touches it.
std::vector<bool> touched(const std::vector<ByteRange>& ranges, const Parts& parts);

// The disc as drawn: disc byte 0 at the inner edge of the recorded band, kDiscEnd at its outer edge,
// and the area between two radii proportional to the bytes between them, as on a disc recorded at
// constant linear velocity (the radius grows with the square root of the byte offset).
constexpr double kInnerRadius = 100.0;
constexpr double kOuterRadius = 250.0;
double radiusOf(std::uint64_t discByte);

// A mark over disc bytes [begin, end) on both the disc and the strip, at least a few units wide so a
// single chunk stays visible.
void markOnBoth(std::ostream& out, std::uint64_t begin, std::uint64_t end, std::string_view colour);

// The disc picture and the straight strip beside it, with their legend, as one <svg> element with a
// fixed viewBox. Its size does not grow with the number of iterations: coverage is drawn per part.
void writeDiscPicture(const Results& results, std::ostream& out);

} // namespace report::html

#endif // REPORT_HTML_DISC_H
