// report/html_disc.cpp - the disc picture: coverage per part of the pattern area, drawn as the disc's
// recorded band and as a straight strip of disc bytes beside it.
#include "report/html_disc.h"

#include <algorithm>
#include <cmath>
#include <initializer_list> // the two axes of markOnBoth
#include <string>
#include <string_view>
#include <utility>

#include "report/html_explain.h" // writeExplainedChunks: the chunks a failed section's mechanism names
#include "report/html_palette.h"
#include "report/html_text.h"

namespace report::html {

Parts::Parts(std::uint64_t begin, std::uint64_t end, std::size_t count)
    : begin_(begin), length_(end > begin ? end - begin : 1), count_(count ? count : 1) {}

std::uint64_t Parts::start(std::size_t i) const { return begin_ + (length_ * i + count_ - 1) / count_; }

std::size_t Parts::partOf(std::uint64_t byte) const {
  // The inverse of start(): the largest i with start(i) <= byte.
  return static_cast<std::size_t>(((byte - begin_) * count_) / length_);
}

namespace {

// The part of a range that lies within [begin, end); empty when none does.
ByteRange clip(const ByteRange& r, std::uint64_t begin, std::uint64_t end) {
  ByteRange c{std::max(r.begin, begin), std::min(r.end, end)};
  if (c.begin >= c.end) c = ByteRange{};
  return c;
}

} // namespace

std::vector<std::uint32_t> mostCoverage(const std::vector<ByteRange>& ranges, const Parts& parts) {
  std::vector<std::uint32_t> most(parts.count(), 0);
  const std::uint64_t begin = parts.start(0), end = parts.start(parts.count());
  // +1 where a range starts, -1 where it ends; between two neighbouring positions the count of
  // covering ranges is constant, so each stretch raises the parts it lies in to that count.
  std::vector<std::pair<std::uint64_t, int>> edges;
  edges.reserve(ranges.size() * 2);
  for (const ByteRange& r : ranges) {
    const ByteRange c = clip(r, begin, end);
    if (c.begin == c.end) continue;
    edges.emplace_back(c.begin, +1);
    edges.emplace_back(c.end, -1);
  }
  std::sort(edges.begin(), edges.end());
  std::uint32_t covering = 0;
  std::uint64_t from = begin;
  for (const auto& [at, step] : edges) {
    if (covering > 0 && at > from) {
      for (std::size_t p = parts.partOf(from), last = parts.partOf(at - 1); p <= last; ++p) {
        most[p] = std::max(most[p], covering);
      }
    }
    covering = static_cast<std::uint32_t>(static_cast<std::int64_t>(covering) + step);
    from = at;
  }
  return most;
}

std::vector<bool> touched(const std::vector<ByteRange>& ranges, const Parts& parts) {
  std::vector<bool> hit(parts.count(), false);
  const std::uint64_t begin = parts.start(0), end = parts.start(parts.count());
  for (const ByteRange& r : ranges) {
    const ByteRange c = clip(r, begin, end);
    if (c.begin == c.end) continue;
    for (std::size_t p = parts.partOf(c.begin), last = parts.partOf(c.end - 1); p <= last; ++p) hit[p] = true;
  }
  return hit;
}

double radiusOf(std::uint64_t discByte) {
  const double fraction = static_cast<double>(std::min(discByte, kDiscEnd)) / static_cast<double>(kDiscEnd);
  return std::sqrt(kInnerRadius * kInnerRadius +
                   (kOuterRadius * kOuterRadius - kInnerRadius * kInnerRadius) * fraction);
}

namespace {

// Layout of the picture in viewBox units.
constexpr double kWidth = 960, kHeight = 620;
constexpr double kCx = 270, kCy = 275;     // disc centre
constexpr double kRim = 258;               // disc edge, just outside the recorded band
constexpr double kStripX = 600, kStripW = 44, kStripY = 30, kStripH = 490;
constexpr double kLabelX = kStripX + kStripW + 68; // the labels right of the strip
constexpr double kLegendY = 560;
// Parts of the pattern area the coverage is counted in: finer than the drawing can show.
constexpr std::size_t kParts = 1024;
// Marks narrower than this are widened about their middle so a single section stays visible.
constexpr double kMinCoverage = 1.6, kMinMark = 3.0;

double stripY(std::uint64_t discByte) {
  const std::uint64_t b = std::clamp(discByte, kPatternBase, kDiscEnd);
  return kStripY + kStripH * static_cast<double>(b - kPatternBase) / static_cast<double>(kDiscEnd - kPatternBase);
}

// A ring of the disc between two radii, widened to at least minWidth.
void ring(std::ostream& out, double r1, double r2, double minWidth, std::string_view colour, const char* cls) {
  double mid = (r1 + r2) / 2, width = std::max(r2 - r1, minWidth);
  out << "<circle cx=\"" << coord(kCx) << "\" cy=\"" << coord(kCy) << "\" r=\"" << coord(mid)
      << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << coord(width) << "\"";
  if (cls) out << " class=\"" << cls << "\"";
  out << "/>";
}

// A stretch of the strip between two heights, widened to at least minHeight.
void bar(std::ostream& out, double y1, double y2, double minHeight, std::string_view colour, const char* cls) {
  double height = std::max(y2 - y1, minHeight), y = (y1 + y2) / 2 - height / 2;
  out << "<rect x=\"" << coord(kStripX) << "\" y=\"" << coord(y) << "\" width=\"" << coord(kStripW)
      << "\" height=\"" << coord(height) << "\" fill=\"" << colour << "\"";
  if (cls) out << " class=\"" << cls << "\"";
  out << "/>";
}

// The two drawings of disc bytes: where a byte lies along each (a radius, a height), and the mark
// for a stretch of them (a ring, a bar).
struct Axis {
  double (*at)(std::uint64_t discByte);
  void (*mark)(std::ostream& out, double from, double to, double minSize, std::string_view colour, const char* cls);
};
constexpr Axis kDiscAxis{radiusOf, ring};
constexpr Axis kStripAxis{stripY, bar};

// The disc bytes [begin, end) marked in one colour on both drawings, each mark widened to be seen.
} // namespace

void markOnBoth(std::ostream& out, std::uint64_t begin, std::uint64_t end, std::string_view colour) {
  for (const Axis& axis : {kDiscAxis, kStripAxis}) axis.mark(out, axis.at(begin), axis.at(end), kMinMark, colour, nullptr);
}

namespace {

// How the coverage counts map to shades: levels 1..count, each up to upper[level - 1] sections.
struct Levels {
  std::vector<std::uint32_t> upper;
  std::size_t of(std::uint32_t sections) const {
    if (sections == 0) return 0;
    return static_cast<std::size_t>(std::lower_bound(upper.begin(), upper.end(), sections) - upper.begin()) + 1;
  }
  std::string_view shade(std::size_t level) const {
    return palette::kShades[palette::kShades.size() - upper.size() + level - 1].value;
  }
};

Levels levelsFor(std::uint32_t most) {
  constexpr std::uint32_t kLevels = palette::kShades.size();
  Levels levels;
  const std::uint32_t count = std::min(most, kLevels);
  for (std::uint32_t i = 1; i <= count; ++i) {
    levels.upper.push_back(most <= kLevels ? i : static_cast<std::uint32_t>((std::uint64_t{most} * i + count - 1) / count));
  }
  return levels;
}

// The shades against the run's own median coverage: a long run reads the disc nearly uniformly, so
// shades spread evenly up to the deepest count would put almost every part in the top shade and hide
// the parts read less than the rest. Here the shades stand for a quarter, a half, three quarters of
// the median, up to the median, up to a quarter above it, and more; a run too short for that keeps
// the even spread.
Levels levelsAround(std::uint32_t median, std::uint32_t most) {
  constexpr std::uint32_t kLevels = palette::kShades.size();
  static_assert(kLevels == 6, "one shade for each band below");
  if (median < 8 || most <= kLevels) return levelsFor(most);
  Levels levels;
  for (const std::uint64_t quarters : {1u, 2u, 3u, 4u, 5u}) {
    const std::uint32_t upper = static_cast<std::uint32_t>(std::min<std::uint64_t>(median * quarters / 4, most));
    if (levels.upper.empty() || upper > levels.upper.back()) levels.upper.push_back(upper);
  }
  if (most > levels.upper.back()) levels.upper.push_back(most);
  return levels;
}

// What the two drawings show of the run's reads, worked out once for both.
struct Coverage {
  Parts parts{kPatternBase, kDiscEnd, kParts};
  std::vector<std::uint32_t> most; // per part, as mostCoverage() counts it
  Levels levels;
  std::vector<bool> errorParts; // per part, whether a section with read errors touched it
  std::uint32_t median = 0;     // the median coverage of the parts read
};

Coverage coverageOf(const Results& results) {
  Coverage c;
  std::vector<ByteRange> read, withErrors;
  read.reserve(results.sections.size());
  for (const Section& s : results.sections) {
    const ByteRange r{kPatternBase + s.offset, kPatternBase + s.offset + s.size};
    read.push_back(r);
    if (s.readErrors > 0) withErrors.push_back(r);
  }
  c.most = mostCoverage(read, c.parts);
  std::vector<std::uint32_t> readParts;
  for (const std::uint32_t n : c.most) {
    if (n > 0) readParts.push_back(n);
  }
  if (!readParts.empty()) {
    std::nth_element(readParts.begin(), readParts.begin() + static_cast<std::ptrdiff_t>(readParts.size() / 2), readParts.end());
    c.median = readParts[readParts.size() / 2];
  }
  c.levels = levelsAround(c.median, c.most.empty() ? 0 : *std::max_element(c.most.begin(), c.most.end()));
  c.errorParts = touched(withErrors, c.parts);
  return c;
}

// Draws the runs of equal shade of the coverage along one axis: a run of read parts that together
// are too narrow to see is drawn widened in its deepest shade.
void drawCoverage(std::ostream& out, const Coverage& c, const Axis& axis) {
  const auto draw = [&](std::size_t from, std::size_t to, std::size_t level, double minSize) {
    axis.mark(out, axis.at(c.parts.start(from)), axis.at(c.parts.start(to)), minSize, c.levels.shade(level), nullptr);
  };
  for (std::size_t i = 0; i < c.most.size();) {
    if (c.most[i] == 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    std::uint32_t deepest = 0;
    while (end < c.most.size() && c.most[end] > 0) deepest = std::max(deepest, c.most[end++]);
    if (axis.at(c.parts.start(end)) - axis.at(c.parts.start(i)) < kMinCoverage) {
      draw(i, end, c.levels.of(deepest), kMinCoverage);
    } else {
      for (std::size_t k = i; k < end;) {
        std::size_t run = k;
        while (run < end && c.levels.of(c.most[run]) == c.levels.of(c.most[k])) ++run;
        draw(k, run, c.levels.of(c.most[k]), 0);
        k = run;
      }
    }
    i = end;
  }
}

// The parts that sections with read errors touched, each run of them marked once along one axis.
void drawReadErrors(std::ostream& out, const Coverage& c, const Axis& axis) {
  const std::vector<bool>& hit = c.errorParts;
  for (std::size_t i = 0; i < hit.size();) {
    if (!hit[i]) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < hit.size() && hit[end]) ++end;
    axis.mark(out, axis.at(c.parts.start(i)), axis.at(c.parts.start(end)), kMinMark, palette::kReadError.value, nullptr);
    i = end;
  }
}

// What was read along one axis, shade by shade, and the marks of read errors over it.
void drawReads(std::ostream& out, const Coverage& c, const Axis& axis) {
  out << "<g class=\"coverage\">";
  drawCoverage(out, c, axis);
  out << "</g><g class=\"read-errors\">";
  drawReadErrors(out, c, axis);
  out << "</g>";
}

// The verdict on the disc's hub: the badge's word, but a missing log is "NO LOG", which fits there.
std::string_view hubWord(Verdict v) { return v == Verdict::InputError ? "NO LOG" : verdictLabel(v); }

std::string verdictDetail(const Results& r) {
  switch (r.verdict) {
    case Verdict::Passed: return std::to_string(r.iterationsChecked) + " iterations";
    case Verdict::Failed:
      return r.failedIteration >= 0 ? "iteration " + std::to_string(r.failedIteration) : std::string("in the set-up");
    case Verdict::Incomplete:
      return r.lastIteration >= 0 ? "after iteration " + std::to_string(r.lastIteration) : std::string("before iteration 0");
    case Verdict::Inconsistent: return "at line " + std::to_string(r.contradictionLine);
    case Verdict::InputError: return "";
  }
  return "";
}

// A circle about the disc's centre with the rest of its attributes.
void circle(std::ostream& out, double r, std::string_view rest) {
  out << "<circle cx=\"" << coord(kCx) << "\" cy=\"" << coord(kCy) << "\" r=\"" << coord(r) << "\" " << rest << "/>";
}

// Circles every 16 MiB of disc bytes, to read positions off the disc (64 MiB is nearly the edge).
void writeDiscGuides(std::ostream& out) {
  for (std::uint64_t mib = 16; mib < 64; mib += 16) {
    const double r = radiusOf(mib << 20);
    circle(out, r, "class=\"guide\"");
    out << "<text x=\"" << coord(kCx) << "\" y=\"" << coord(kCy - r + 3.5) << "\" class=\"guide-label\">" << mib << " MiB</text>";
  }
}

// The hub, and on it the verdict and its detail.
void writeDiscCentre(const Results& results, std::ostream& out) {
  const std::string_view word = hubWord(results.verdict);
  circle(out, 38, "class=\"hub\"");
  circle(out, 15, "class=\"hole\"");
  out << "<text x=\"" << coord(kCx) << "\" y=\"" << coord(kCy - 52) << "\" class=\"disc-verdict verdict-"
      << verdictName(results.verdict) << (word.size() > 8 ? " long" : "") << "\">" << word << "</text>"
      << "<text x=\"" << coord(kCx) << "\" y=\"" << coord(kCy + 64) << "\" class=\"disc-detail\">"
      << escape(verdictDetail(results)) << "</text>";
}

// The disc: its body, the band below the pattern, the pattern band unread, then what was read.
void writeDisc(const Results& results, const Coverage& c, std::ostream& out) {
  const double patternInner = radiusOf(kPatternBase);
  out << "<g id=\"disc\">";
  circle(out, kRim, "class=\"disc-body\"");
  ring(out, kInnerRadius, patternInner, 0, palette::kBelowPattern.value, "below-pattern");
  ring(out, patternInner, kOuterRadius, 0, palette::kUnread.value, "band");
  drawReads(out, c, kDiscAxis);
  writeDiscGuides(out);
  writeDiscCentre(results, out);
  out << "</g>";
}

// Scale in MiB of disc bytes beside the strip: a tick every 2 MiB, labelled every 8, and the
// strip's two ends as disc offsets.
void writeStripScale(std::ostream& out) {
  for (std::uint64_t mib = 2; mib <= 64; mib += 2) {
    const double y = stripY(mib << 20);
    const bool major = mib % 8 == 0;
    out << "<line x1=\"" << coord(kStripX + kStripW) << "\" y1=\"" << coord(y) << "\" x2=\""
        << coord(kStripX + kStripW + (major ? 9 : 4)) << "\" y2=\"" << coord(y) << "\" class=\"tick\"/>";
    if (major) {
      out << "<text x=\"" << coord(kStripX + kStripW + 12) << "\" y=\"" << coord(y + 4) << "\" class=\"scale\">" << mib
          << " MiB</text>";
    }
  }
  out << "<text x=\"" << coord(kStripX - 6) << "\" y=\"" << coord(kStripY + 4) << "\" class=\"scale end\">"
      << hex(kPatternBase) << "</text><text x=\"" << coord(kStripX - 6) << "\" y=\"" << coord(kStripY + kStripH + 4)
      << "\" class=\"scale end\">" << hex(kDiscEnd) << "</text>";
}

// The strip: disc bytes from the pattern's start (top) to the end of what the loop can read.
void writeStrip(const Coverage& c, std::ostream& out) {
  out << "<g id=\"strip\"><text x=\"" << coord(kStripX + kStripW / 2) << "\" y=\"" << coord(kStripY - 12)
      << "\" class=\"strip-caption\">disc bytes</text>";
  bar(out, kStripY, kStripY + kStripH, 0, palette::kUnread.value, "band");
  drawReads(out, c, kStripAxis);
  out << "<rect x=\"" << coord(kStripX) << "\" y=\"" << coord(kStripY) << "\" width=\"" << coord(kStripW) << "\" height=\""
      << coord(kStripH) << "\" class=\"strip-frame\"/>";
  writeStripScale(out);
  out << "</g>";
}

// A failed section, drawn over everything: one marked element holding its ring, its bar, a dashed
// line joining the two and its label.
void writeFailedSection(const Section& s, std::ostream& out) {
  const std::uint64_t begin = kPatternBase + s.offset, end = begin + s.size;
  const double r1 = radiusOf(begin), r2 = radiusOf(end), y1 = stripY(begin), y2 = stripY(end);
  const double ym = (y1 + y2) / 2, labelY = std::clamp(ym, kStripY + 10, kStripY + kStripH - 32);
  const std::string last = s.size ? hex(end - 1) : hex(begin);
  out << "<g class=\"failed-section\" id=\"failed-section-" << s.iteration << "\" data-iteration=\"" << s.iteration
      << "\" data-disc-begin=\"" << hex(begin) << "\" data-disc-end=\"" << hex(end) << "\">";
  markOnBoth(out, begin, end, palette::kFailed.value);
  out << "<line x1=\"" << coord(kCx + (r1 + r2) / 2) << "\" y1=\"" << coord(kCy) << "\" x2=\"" << coord(kStripX) << "\" y2=\""
      << coord(ym) << "\" class=\"failed-link\"/>"
      << "<polyline points=\"" << coord(kStripX + kStripW) << ',' << coord(ym) << ' ' << coord(kStripX + kStripW + 56) << ','
      << coord(labelY) << ' ' << coord(kStripX + kStripW + 64) << ',' << coord(labelY) << "\" class=\"failed-leader\"/>"
      << "<text x=\"" << coord(kLabelX) << "\" y=\"" << coord(labelY + 4) << "\" class=\"failed-label\">iteration "
      << s.iteration << " failed</text><text x=\"" << coord(kLabelX) << "\" y=\"" << coord(labelY + 19)
      << "\" class=\"failed-range\">" << hex(begin) << "\u2013" << last << "</text>";
  if (s.readErrors > 0) {
    out << "<text x=\"" << coord(kLabelX) << "\" y=\"" << coord(labelY + 33) << "\" class=\"failed-errors\">after "
        << s.readErrors << (s.readErrors == 1 ? " read error" : " read errors") << "</text>";
  }
  out << "</g>";
}

// The iterations whose lines contradict the pattern or the log, where their section is known: not
// checked, so not part of the coverage, but a person wants to see where they lay. Returns whether
// it drew any.
bool writeContradictions(const Results& results, std::ostream& out) {
  bool drawn = false;
  for (const Problem& p : results.problems) {
    if (p.kind != ProblemKind::Contradiction || p.discEnd <= p.discBegin) continue;
    drawn = true;
    const double ym = (stripY(p.discBegin) + stripY(p.discEnd)) / 2;
    out << "<g class=\"contradiction-section\" data-iteration=\"" << p.iteration << "\" data-disc-begin=\"" << hex(p.discBegin)
        << "\" data-disc-end=\"" << hex(p.discEnd) << "\">";
    markOnBoth(out, p.discBegin, p.discEnd, palette::kInconsistent.value);
    out << "<text x=\"" << coord(kLabelX) << "\" y=\"" << coord(std::clamp(ym, kStripY + 10, kStripY + kStripH - 18) + 4)
        << "\" class=\"contradiction-label\">";
    if (p.iteration >= 0) out << "iteration " << p.iteration << ' ';
    out << "contradicts</text></g>";
  }
  return drawn;
}

struct LegendItem {
  std::string_view colour;
  std::string label;
};

void legendRow(std::ostream& out, double y, const char* heading, const std::vector<LegendItem>& items) {
  double x = 20;
  out << "<text x=\"" << coord(x) << "\" y=\"" << coord(y + 11) << "\" class=\"legend-heading\">" << heading << "</text>";
  x += 96;
  for (const LegendItem& item : items) {
    out << "<g class=\"legend-item\"><rect x=\"" << coord(x) << "\" y=\"" << coord(y) << "\" width=\"14\" height=\"14\" fill=\""
        << item.colour << "\"/><text x=\"" << coord(x + 20) << "\" y=\"" << coord(y + 11) << "\">" << item.label << "</text></g>";
    // An estimate of the label's width at the legend's type size, so items do not overlap.
    x += 20 + 6.6 * static_cast<double>(item.label.size()) + 22;
  }
}

std::string countLabel(std::uint32_t low, std::uint32_t high) {
  if (low == high) return std::to_string(low);
  return std::to_string(low) + "\u2013" + std::to_string(high);
}

// The shades with the section counts they stand for, then the marks.
void writeLegend(const Levels& levels, std::uint32_t median, bool contradictionDrawn, std::ostream& out) {
  std::vector<LegendItem> shades{{palette::kUnread.value, "never"}};
  std::uint32_t low = 1;
  for (std::size_t level = 1; level <= levels.upper.size(); ++level) {
    shades.push_back({levels.shade(level), countLabel(low, levels.upper[level - 1])});
    low = levels.upper[level - 1] + 1;
  }
  out << "<g id=\"legend\">";
  const std::string heading = median >= 8 ? "Times read (median " + std::to_string(median) + ")" : std::string("Times read");
  legendRow(out, kLegendY, heading.c_str(), shades);
  std::vector<LegendItem> marks{{palette::kFailed.value, "failed section"}, {palette::kReadError.value, "reads reported errors"}};
  if (contradictionDrawn) marks.push_back({palette::kInconsistent.value, "contradiction"});
  marks.push_back({palette::kBelowPattern.value, "below the pattern (under " + hex(kPatternBase) + ")"});
  legendRow(out, kLegendY + 28, "Marks", marks);
  out << "</g>";
}

} // namespace

void writeDiscPicture(const Results& results, std::ostream& out) {
  const Coverage coverage = coverageOf(results);
  out << "<svg id=\"disc-map\" viewBox=\"0 0 " << coord(kWidth) << ' ' << coord(kHeight)
      << "\" role=\"img\" aria-labelledby=\"disc-map-title\"><title id=\"disc-map-title\">Where on the disc the run read"
         " (disc and straight strip of disc bytes "
      << hex(kPatternBase) << " to " << hex(kDiscEnd) << ")</title>";
  writeDisc(results, coverage, out);
  writeStrip(coverage, out);
  for (const Section& s : results.sections) {
    if (s.failed) writeFailedSection(s, out);
  }
  writeExplainedChunks(results, out);
  const bool contradictionDrawn = writeContradictions(results, out);
  writeLegend(coverage.levels, coverage.median, contradictionDrawn, out);
  out << "</svg>";
}

} // namespace report::html
