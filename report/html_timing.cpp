// report/html_timing.cpp - the read timing on the page: a plot of the read rate against the disc
// position with the expected profile and the slow zones, a strip of the run along its iterations
// (the rate as a line, read errors, pauses off and the failure marked) and a disc shaded by read
// speed. Sizes are fixed: the plot has one point per part, the strip one per trend bin.
#include "report/html_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "report/html_disc.h"    // radiusOf, kOuterRadius
#include "report/html_palette.h" // the colours
#include "report/html_text.h"    // hex

namespace report::html {

namespace {

// Sizes here are in the units of each drawing's viewBox. With the margins below, the plot's frame
// runs from x 70 to 940 and from y 16 to 260.
constexpr double kPlotW = 960, kPlotH = 300;
// The left margin holds the rate labels and the turned unit, the bottom one the disc offsets and
// the axis title.
constexpr double kLeft = 70, kRight = 20, kTop = 16, kBottom = 40;
// Same width as the plot, and the strip uses the same side margins, so the two frames line up on
// the page.
constexpr double kStripW = 960, kStripH = 130;
// The disc body is drawn 4 units beyond the rim, at radius 154, which leaves 6 units free to each
// edge of the 320 square.
constexpr double kDiscSize = 320, kDiscRim = 150;

// One decimal is enough for a position in drawings this size, and it keeps the long point lists
// short.
std::string num(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

// For figures a person reads, and for the rings, where the number of decimals matters; digits is
// the count after the point.
std::string fixed(double v, int digits) {
  char text[48];
  std::snprintf(text, sizeof text, "%.*f", digits, v);
  return text;
}

// Maps the pattern area linearly onto the frame: kPatternBase gives 70, its middle 505, kDiscEnd
// 940. The subtraction is unsigned, so discByte must not lie below kPatternBase or it wraps to a
// huge value; nothing is clamped here.
double plotX(std::uint64_t discByte) {
  const double f = static_cast<double>(discByte - kPatternBase) / static_cast<double>(kDiscEnd - kPatternBase);
  return kLeft + f * (kPlotW - kLeft - kRight);
}

// The colour of a part read `slowness` times slower than expected (0: not read).
std::string_view speedShade(double slowness) {
  // Written as a negation so that a NaN also takes the unread colour.
  if (!(slowness > 0)) return palette::kUnread.value;
  // Each bound belongs to the faster shade: 1.5 exactly is the second, 1.6 the third. The caption
  // under the disc states these same bounds in words, so the two change together.
  if (slowness <= 1.15) return palette::kSpeedShades[0].value;
  if (slowness <= 1.5) return palette::kSpeedShades[1].value;
  if (slowness <= 2) return palette::kSpeedShades[2].value;
  if (slowness <= 4) return palette::kSpeedShades[3].value;
  return palette::kSpeedShades[4].value;
}

// Expected over measured: 40 MB/s expected and 20 measured gives 2. The 0 for a part that no
// section covered, or that has no positive rate, avoids a division by zero and is what the plot
// and the disc take as "not read".
double slownessOf(const ReadTiming& t, std::size_t p) {
  return t.partSections[p] > 0 && t.partRate[p] > 0 ? t.expectedRate[p] / t.partRate[p] : 0.0;
}

void writePlot(const ReadTiming& t, std::ostream& out) {
  // The top of the scale starts from the higher end of the profile, so the dashed line fits even
  // when the measured rates are all lower.
  double top = std::max(t.innerRate, t.outerRate);
  // A part's rate counts for at most twice the profile's higher end, so one outlier cannot flatten
  // the rest. With a profile up to 30 MB/s and a part at 200, the part counts as 60 and the scale
  // ends at 66.
  for (std::size_t p = 0; p < t.parts; ++p) top = std::max(top, std::min(t.partRate[p], 2 * std::max(t.innerRate, t.outerRate)));
  // A tenth of headroom; the 1 stands in when no rate is positive, because y() divides by top.
  top = top > 0 ? top * 1.1 : 1;
  const double plotBottom = kPlotH - kBottom;
  // SVG's y grows downwards, hence the subtraction: rate 0 is at 260 and top at 16. The clamp
  // holds a rate beyond the scale on the frame's upper edge.
  auto y = [&](double rate) { return plotBottom - std::clamp(rate / top, 0.0, 1.0) * (plotBottom - kTop); };
  out << "<svg id=\"speed-plot\" class=\"speed-plot\" viewBox=\"0 0 " << kPlotW << ' ' << kPlotH
      << "\" role=\"img\" aria-label=\"Read rate against the disc position\" xmlns=\"http://www.w3.org/2000/svg\">";
  out << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << kPlotW - kLeft - kRight << "\" height=\"" << plotBottom - kTop
      << "\" fill=\"" << palette::kWhite.value << "\" stroke=\"" << palette::kFrame.value << "\"/>";
  // Drawn before the lines, since SVG paints in document order and the rates have to stay visible
  // over the shading.
  for (std::size_t k = 0; k < t.slowZones.size(); ++k) {
    const SlowZone& z = t.slowZones[k];
    // At least 3 units wide, so that a zone of few bytes can still be seen.
    const double x0 = plotX(z.begin), x1 = std::max(plotX(z.end), x0 + 3);
    // A zone's end is one past its last byte, while the page names the last byte itself, hence end
    // - 1 here and in the list below the plot.
    out << "<rect id=\"slow-zone-" << k << "\" class=\"slow-zone\" data-begin=\"" << hex(z.begin) << "\" data-end=\"" << hex(z.end - 1)
        << "\" data-factor=\"" << fixed(z.factor, 1) << "\" x=\"" << num(x0) << "\" y=\"" << kTop << "\" width=\"" << num(x1 - x0)
        << "\" height=\"" << plotBottom - kTop << "\" fill=\"" << palette::kSlowZone.value << "\"><title>slow zone: disc bytes "
        << hex(z.begin) << " to " << hex(z.end - 1) << ", " << fixed(z.factor, 1) << " times slower than expected</title></rect>";
  }
  // The expected profile, then the solved rate per part (a gap where no section read a part).
  out << "<polyline id=\"expected-profile\" class=\"profile\" fill=\"none\" stroke=\"" << palette::kMuted.value
      << "\" stroke-width=\"2\" stroke-dasharray=\"6 4\" points=\"";
  // Each point sits at the middle of its part. The last turn asks for partBegin(parts), which
  // therefore has to be the end of the last part. Parts that were not read get a point too, so the
  // profile has no gaps.
  for (std::size_t p = 0; p < t.parts; ++p) {
    out << num(plotX((t.partBegin(p) + t.partBegin(p + 1)) / 2)) << ',' << num(y(t.expectedRate[p])) << ' ';
  }
  out << "\"/><path id=\"rate-line\" class=\"rate\" fill=\"none\" stroke=\"" << palette::kRate.value << "\" stroke-width=\"1.5\" d=\"";
  // Whether the line is being drawn. After a gap the next point starts with 'M' (move) instead of
  // 'L' (line): with part 2 unread, parts 0, 1 and 3 give M, L, M, and nothing bridges the hole.
  bool pen = false;
  for (std::size_t p = 0; p < t.parts; ++p) {
    // Comparing with exactly 0 is sound, as slownessOf returns that very value for a part not
    // read.
    if (slownessOf(t, p) == 0) {
      pen = false;
      continue;
    }
    out << (pen ? 'L' : 'M') << num(plotX((t.partBegin(p) + t.partBegin(p + 1)) / 2)) << ',' << num(y(t.partRate[p])) << ' ';
    pen = true;
  }
  out << "\"/>";
  // Axes: three rates up the side, the pattern area's ends and middle along the bottom.
  for (int k = 0; k <= 2; ++k) {
    // Labels at 0, half and the full scale, which includes the headroom, so the topmost is a bound
    // of the axis and not a measured rate.
    const double rate = top * k / 2;
    // The 4 units lower the text's baseline so that the label looks centred on its height.
    out << "<text x=\"" << kLeft - 6 << "\" y=\"" << num(y(rate) + 4) << "\" text-anchor=\"end\" font-size=\"12\" fill=\""
        << palette::kGuideText.value << "\">" << fixed(rate / 1e6, 1) << "</text>";
  }
  // Turned about its own anchor point, so it stays in the middle of the axis; any other centre
  // would swing it away.
  out << "<text x=\"14\" y=\"" << num((kTop + plotBottom) / 2) << "\" font-size=\"12\" fill=\"" << palette::kGuideText.value
      << "\" transform=\"rotate(-90 14 " << num((kTop + plotBottom) / 2) << ")\" text-anchor=\"middle\">MB/s</text>";
  const std::uint64_t ticks[] = {kPatternBase, kPatternBase + (kDiscEnd - kPatternBase) / 2, kDiscEnd};
  // The outer labels grow inwards from their ticks, which keeps the long offsets inside the
  // drawing.
  const char* anchors[] = {"start", "middle", "end"};
  for (std::size_t k = 0; k < 3; ++k) {
    const std::uint64_t at = ticks[k];
    out << "<text x=\"" << num(plotX(at)) << "\" y=\"" << plotBottom + 18 << "\" text-anchor=\"" << anchors[k] << "\" font-size=\"12\" fill=\""
        << palette::kGuideText.value << "\">" << hex(at) << "</text>";
  }
  out << "<text x=\"" << num((kLeft + kPlotW - kRight) / 2) << "\" y=\"" << kPlotH - 4 << "\" text-anchor=\"middle\" font-size=\"12\" fill=\""
      << palette::kGuideText.value << "\">disc byte</text></svg>";
}

void writeTimeline(const Results& r, std::ostream& out) {
  const ReadTiming& t = r.timing;
  // Has to come before front() and back(), which are undefined on an empty vector.
  if (t.trend.empty()) return;
  // The span is at least 1, so a trend that covers a single iteration does not make x() divide by
  // zero.
  const double first = t.trend.front().firstIteration, last = std::max<double>(t.trend.back().lastIteration, first + 1);
  const double x0 = kLeft, x1 = kStripW - kRight, top = 14, bottom = kStripH - 30;
  // With a trend from 10 to 110, iteration 60 lands at 505. The clamp puts an iteration outside
  // the trend on the nearer edge, which matters because problems and the failure come from the
  // whole check and not from the timing alone.
  auto x = [&](double iteration) { return x0 + std::clamp((iteration - first) / (last - first), 0.0, 1.0) * (x1 - x0); };
  double most = 0;
  for (const TimingTrendBin& b : t.trend) most = std::max(most, b.relativeSpeed);
  // A fifth of headroom above the fastest bin: if that is 1.0 the scale ends at 1.2. Without any
  // positive speed the scale is 1, again to keep the division valid.
  most = most > 0 ? most * 1.2 : 1;
  auto y = [&](double speed) { return bottom - std::clamp(speed / most, 0.0, 1.0) * (bottom - top); };
  out << "<svg id=\"timeline\" class=\"timeline\" viewBox=\"0 0 " << kStripW << ' ' << kStripH
      << "\" role=\"img\" aria-label=\"The run along its iterations\" xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"" << x0 << "\" y=\""
      << top << "\" width=\"" << x1 - x0 << "\" height=\"" << bottom - top << "\" fill=\"" << palette::kWhite.value << "\" stroke=\""
      << palette::kFrame.value << "\"/>";
  for (const Problem& p : r.problems) {
    // A negative iteration means the problem belongs to none and has no place along the run.
    if (p.kind != ProblemKind::ReadErrors || p.iteration < 0) continue;
    out << "<line class=\"read-error-mark\" data-iteration=\"" << p.iteration << "\" x1=\"" << num(x(static_cast<double>(p.iteration)))
        << "\" x2=\"" << num(x(static_cast<double>(p.iteration))) << "\" y1=\"" << top << "\" y2=\"" << bottom << "\" stroke=\""
        << palette::kReadError.value << "\" stroke-width=\"2\"/>";
  }
  // The dots share one height near the bottom edge; how long a pause was is told by the title
  // only, not by the position.
  for (const PauseOff& p : t.pauseOffSamples) {
    out << "<circle class=\"pause-off-mark\" data-iteration=\"" << p.iteration << "\" cx=\"" << num(x(p.iteration)) << "\" cy=\""
        << bottom - 6 << "\" r=\"3\" fill=\"" << palette::kIncomplete.value << "\"><title>iteration " << p.iteration << ": pause "
        << fixed(p.seconds, 3) << " s</title></circle>";
  }
  // Drawn after the read errors and wider, so the failure stays visible when both fall on one
  // iteration. Iteration 0 is valid; only a negative value means there was no failure.
  if (r.failedIteration >= 0) {
    out << "<line id=\"timeline-failure\" class=\"failure-mark\" data-iteration=\"" << r.failedIteration << "\" x1=\""
        << num(x(static_cast<double>(r.failedIteration))) << "\" x2=\"" << num(x(static_cast<double>(r.failedIteration))) << "\" y1=\""
        << top << "\" y2=\"" << bottom << "\" stroke=\"" << palette::kFailed.value << "\" stroke-width=\"3\"/>";
  }
  out << "<polyline id=\"timeline-rate\" class=\"rate\" fill=\"none\" stroke=\"" << palette::kRate.value << "\" stroke-width=\"2\" points=\"";
  // Each bin is drawn at its middle; dividing by 2.0 keeps the half, so a bin of iterations 10 to
  // 11 sits at 10.5.
  for (const TimingTrendBin& b : t.trend) out << num(x((b.firstIteration + b.lastIteration) / 2.0)) << ',' << num(y(b.relativeSpeed)) << ' ';
  // The labels give the trend's own first and last iteration, not the span that may have been
  // stretched by one for the scale.
  out << "\"/><text x=\"" << x0 << "\" y=\"" << kStripH - 10 << "\" font-size=\"12\" fill=\"" << palette::kGuideText.value
      << "\">iteration " << t.trend.front().firstIteration << "</text><text x=\"" << x1 << "\" y=\"" << kStripH - 10
      << "\" text-anchor=\"end\" font-size=\"12\" fill=\"" << palette::kGuideText.value << "\">iteration " << t.trend.back().lastIteration
      << "</text></svg>";
}

void writeSpeedDisc(const ReadTiming& t, std::ostream& out) {
  // Brings radiusOf's units to this drawing: kOuterRadius becomes 150 around the centre at 160.
  const double c = kDiscSize / 2, scale = kDiscRim / kOuterRadius;
  out << "<svg id=\"speed-disc\" class=\"speed-disc\" width=\"" << kDiscSize << "\" height=\"" << kDiscSize << "\" viewBox=\"0 0 "
      << kDiscSize << ' ' << kDiscSize << "\" role=\"img\" aria-label=\"The disc shaded by read speed\" xmlns=\"http://www.w3.org/2000/svg\"><circle cx=\"" << c
      << "\" cy=\"" << c << "\" r=\"" << kDiscRim + 4 << "\" fill=\"" << palette::kDiscBody.value << "\" stroke=\""
      << palette::kDiscEdge.value << "\"/>";
  for (std::size_t p = 0; p < t.parts; ++p) {
    // A ring is a circle without fill whose stroke is as wide as the part. Radii 100 and 101 give
    // r 100.50 and width 1.30, so it reaches 0.15 past each side. This relies on the radius
    // growing with the disc byte; otherwise the width could turn negative.
    const double r0 = radiusOf(t.partBegin(p)) * scale, r1 = radiusOf(t.partBegin(p + 1)) * scale;
    // Each ring a little wider than its part so neighbours meet without a seam.
    out << "<circle class=\"speed-ring\" data-part=\"" << p << "\" cx=\"" << c << "\" cy=\"" << c << "\" r=\"" << fixed((r0 + r1) / 2, 2)
        << "\" fill=\"none\" stroke=\"" << speedShade(slownessOf(t, p)) << "\" stroke-width=\"" << fixed(r1 - r0 + 0.3, 2) << "\"/>";
  }
  out << "</svg>";
}

// A megabyte is 1e6 bytes here, as on the plot's axis: 22160000 gives "22.16 MB/s".
std::string rateText(double bytesPerSecond) { return fixed(bytesPerSecond / 1e6, 2) + " MB/s"; }

} // namespace

void writeTimingSection(const Results& r, std::ostream& out) {
  const ReadTiming& t = r.timing;
  // A run without timing gets no section at all, not an empty card.
  if (!t.timed) return;
  // The step is shown with just enough decimals to reach its first non-zero digit: 0.05 has -log10
  // of about 1.3, rounded up to 2, so "0.05"; from 1 s on there are none. A step of 0 or less
  // reads "unknown" and never reaches the logarithm.
  out << "<section id=\"timing\" class=\"card\"><h2>Read speed</h2><p id=\"timing-text\">" << t.iterationsTimed
      << (t.iterationsTimed == 1 ? " iteration" : " iterations") << " timed from the capture's stamps (step "
      << (t.resolution > 0 ? fixed(t.resolution, t.resolution >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(t.resolution))))
                           : std::string("unknown"))
      << " s" << (t.coarse ? ", coarse against a read: the rates come from the fit over many iterations" : "") << ").";
  // Leaves before any solved rate is used, and so has to close the paragraph and the section
  // itself.
  if (!t.solved) {
    out << " Too few timed iterations to solve the rate across the disc.</p></section>";
    return;
  }
  // A constant profile is described by innerRate alone; outerRate is shown just for a rising one.
  out << " Expected: <span id=\"timing-profile\" data-kind=\"" << (t.profileRising ? "rising" : "constant") << "\">"
      << (t.profileRising ? "rising from " + rateText(t.innerRate) + " to " + rateText(t.outerRate) + " with the radius"
                          : rateText(t.innerRate) + " across the disc")
      << "</span>; <span id=\"slow-zone-count\">" << t.slowZones.size() << "</span>"
      << (t.slowZones.size() == 1 ? " slow zone" : " slow zones") << ".</p>";
  writePlot(t, out);
  // Without slow zones the list is left out, as the count above already says 0.
  if (!t.slowZones.empty()) {
    out << "<ul id=\"slow-zones\">";
    // Same order as the shaded rectangles, so item k describes the one with id slow-zone-k.
    for (const SlowZone& z : t.slowZones) {
      out << "<li class=\"slow-zone-item\">disc bytes " << hex(z.begin) << " to " << hex(z.end - 1) << ": reads " << fixed(z.factor, 1)
          << " times slower than expected</li>";
    }
    out << "</ul>";
  }
  out << "<p class=\"caption\">The read rate of each of " << t.parts << " equal parts of the pattern area, solved from the "
      << "overlapping sections' read times (the model's fixed, command, seek and digest costs taken out); dashed: the run's own "
         "profile; shaded: the slow zones.</p>";
  writeTimeline(r, out);
  // The typical pause may be NaN or infinite, in which case the sentence falls back to "their
  // typical value". The colours named here are those of the marks in writeTimeline and have to
  // follow the palette.
  out << "<p class=\"caption\">Along the run: the read speed against the fitted model (1: as fitted), read errors in orange, "
         "pauses off their typical "
      << (std::isfinite(t.typicalPauseSeconds) ? fixed(t.typicalPauseSeconds, 3) + " s" : std::string("value"))
      << " as dots, the failure in red.</p>";
  writeSpeedDisc(t, out);
  // The wording repeats the bounds and shades of speedShade, including grey for a slowness of 0.
  out << "<p class=\"caption\">The disc shaded by read speed against the profile: green as expected, yellow to dark red "
         "1.15, 1.5, 2 and 4 times slower, grey not read.</p></section>";
}

} // namespace report::html
