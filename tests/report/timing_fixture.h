// tests/report/timing_fixture.h - line stamps from a known drive model for the read-timing tests:
// constant linear or angular velocity, command, seek and digest costs, slow zones (a read there
// takes N times longer), jitter and late stamps, over the loop's real sections.
#ifndef TESTS_REPORT_TIMING_FIXTURE_H
#define TESTS_REPORT_TIMING_FIXTURE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "report/console_lines.h" // ToolLine
#include "report/html_disc.h"     // radiusOf: the disc's geometry as the analysis takes it
#include "report/read_timing.h"
#include "report/results.h"       // kPatternBase, kDiscEnd
#include "sim/loop.h"             // LoopSections

namespace timing_test {

using report::ToolLine;

inline constexpr std::uint64_t kMiB = 1 << 20;
inline constexpr std::uint64_t kKiB = 1 << 10;

struct Zone {
  std::uint64_t begin, end; // disc bytes [begin, end)
  double factor;
};

// A drive and a capture: how long each line of an iteration takes, and how its stamps are written.
struct DriveModel {
  bool cav = false;             // constant angular velocity: the rate grows with the radius
  double rate = 8e6;            // bytes per second (CAV: at the outer edge of the band)
  double commandSeconds = 150e-6;
  double fixedSeconds = 3e-3;
  double seekPerSpan = 0.08;    // seconds for a seek across the whole pattern area
  double digestRate = 20e6;     // the device's MD5, bytes per second
  double fastForwardSeconds = 0.040;
  double pauseSeconds = 2.003;
  double jitter = 0.02;         // relative, on each read and gap
  double lateShare = 0.004;     // the share of stamps written late
  double step = 1e-3;           // the stamps' resolution
  std::vector<Zone> zones;
  double laterSlowdown = 1;     // reads and fast-forwards of the run's second half take this much longer
  std::vector<std::uint32_t> pausesOff; // iterations whose pause runs 0.1 s long
};

inline double rateAt(const DriveModel& m, std::uint64_t discByte) {
  return m.cav ? m.rate * report::html::radiusOf(discByte) / report::html::kOuterRadius : m.rate;
}

inline double slowBy(const DriveModel& m, std::uint64_t discByte) {
  for (const Zone& z : m.zones) {
    if (discByte >= z.begin && discByte < z.end) return z.factor;
  }
  return 1;
}

// The raw reads of a section: each command's cost and transfer, a slow zone stretching both (a
// read there takes N times longer).
inline double readSeconds(const DriveModel& m, const sim::Section& s) {
  double total = 0;
  for (std::uint32_t at = 0; at < s.size; at += sim::kLoopChunk) {
    const std::uint32_t bytes = std::min(sim::kLoopChunk, s.size - at);
    const std::uint64_t mid = s.discBegin() + at + bytes / 2;
    total += (m.commandSeconds + bytes / rateAt(m, mid)) * slowBy(m, mid);
  }
  return total;
}

struct StampedLine {
  ToolLine id;
  sim::Section section;
  double seconds;
};

// The stamped lines of `iterations` iterations from iteration 0 on, in the tool's order.
inline std::vector<StampedLine> stampedRun(const DriveModel& m, std::uint32_t iterations, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> jitter(0.0, m.jitter);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<StampedLine> lines;
  sim::LoopSections sections;
  const double span = static_cast<double>(report::kDiscEnd - report::kPatternBase);
  double t = 1000.0 + unit(random); // the capture's clock at the first iteration line
  std::uint64_t head = report::kPatternBase;
  auto stamp = [&](ToolLine id, const sim::Section& s) {
    double at = t;
    if (unit(random) < m.lateShare) at += 0.05 + 0.45 * unit(random);
    lines.push_back({id, s, std::floor(at / m.step) * m.step});
  };
  auto pass = [&](double seconds) { t += seconds * std::max(0.5, 1 + jitter(random)); };
  for (std::uint32_t i = 0; i < iterations; ++i) {
    const sim::Section s = sections.next();
    stamp(ToolLine::Iteration, s);
    const double d = std::fabs(static_cast<double>(s.discBegin()) - static_cast<double>(head)) / span;
    const double later = i >= iterations / 2 ? m.laterSlowdown : 1.0;
    pass(later * (m.fixedSeconds + m.seekPerSpan * d + readSeconds(m, s) + s.size / m.digestRate));
    head = s.discEnd();
    stamp(ToolLine::Running, s);
    pass(later * m.fastForwardSeconds);
    stamp(ToolLine::Generating, s);
    pass(1e-3 + s.size / m.digestRate);
    stamp(ToolLine::DiskSum, s);
    pass(1e-4);
    stamp(ToolLine::RandSum, s);
    pass(1e-4);
    stamp(ToolLine::Matched, s);
    pass(1e-4);
    stamp(ToolLine::Sleeping2, s);
    t += m.pauseSeconds + 1e-4 * jitter(random);
    if (std::find(m.pausesOff.begin(), m.pausesOff.end(), i) != m.pausesOff.end()) t += 0.1;
    stamp(ToolLine::DoneSleeping, s);
    pass(2e-4);
  }
  return lines;
}

inline report::ReadTiming analyse(const std::vector<StampedLine>& lines) {
  report::ReadTimingCollector collector;
  for (const StampedLine& l : lines) collector.line(l.id, l.section, l.seconds);
  return collector.analyse();
}

// The pattern area's byte at a fraction of it, on a sector.
inline std::uint64_t at(double fraction) {
  return (report::kPatternBase + static_cast<std::uint64_t>(fraction * static_cast<double>(report::kDiscEnd - report::kPatternBase))) &
         ~std::uint64_t{2047};
}

} // namespace timing_test

#endif // TESTS_REPORT_TIMING_FIXTURE_H
