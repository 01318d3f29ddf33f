// report/read_timing_report.cpp - the read timing's summary lines, JSON object and CSV rows.
#include "report/read_timing_report.h"

#include <cmath>
#include <cstdio>

namespace report {

namespace {

// The precision is passed through the "*", so one format serves each number of digits. snprintf
// never writes past the buffer; text longer than 63 characters is cut.
std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// %llX expects unsigned long long, which uint64_t is not on each platform, hence the cast.
std::string hexByte(std::uint64_t b) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(b));
  return text;
}

// The step as a person writes it: "1 s", "0.001 s", "1e-06 s".
std::string stepText(double step) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", step);
  return text;
}

// Decimal megabytes, not 1024 * 1024: 20500000 bytes per second gives "20.50 MB/s".
std::string megabytes(double bytesPerSecond) { return fixed(bytesPerSecond / 1e6, 2) + " MB/s"; }

// JSON has no NaN, so a time left at kNoTime becomes null.
nlohmann::ordered_json number(double v) { return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr); }

// A CSV field of seconds: empty when not stamped.
void seconds(std::ostream& out, double v) {
  // The comma goes out before the test, so a missing time still takes up its column and the later
  // fields stay under their headings.
  out << ',';
  if (std::isfinite(v)) out << fixed(v, 6);
}

} // namespace

// Builds the text line by line from r.timing alone. The zone and pause lines depend only on their
// own data, not on whether the rates were solved.
std::string timingSummaryText(const Results& r) {
  const ReadTiming& t = r.timing;
  if (!t.timed) return {};
  std::string s = "timing: " + std::to_string(t.iterationsTimed) + (t.iterationsTimed == 1 ? " iteration" : " iterations") +
                  " timed, stamps to " + (t.resolution > 0 ? stepText(t.resolution) : std::string("an unknown step"));
  if (t.coarse) s += " (coarse against a read: rates come from the fit over many iterations only)";
  s += "\n";
  // With stamps but no iteration that has a read time, neither branch runs and no read speed line
  // appears.
  if (t.solved) {
    s += "read speed: " + std::to_string(t.parts) + " parts of the pattern area solved, expected " +
         (t.profileRising ? "rising from " + megabytes(t.innerRate) + " to " + megabytes(t.outerRate) +
                                " with the radius (constant angular velocity)"
                          : megabytes(t.innerRate) + " across the disc (constant linear velocity)") +
         ", " + std::to_string(t.slowZones.size()) + (t.slowZones.size() == 1 ? " slow zone" : " slow zones") + "\n";
  } else if (t.iterationsTimed > 0) {
    s += "read speed: too few timed iterations to solve the rate across the disc\n";
  }
  for (const SlowZone& z : t.slowZones) {
    // A zone is half open but is printed with its last byte included: [0x1000, 0x2000) reads
    // "0x1000 to 0x1FFF". This needs end above 0, or the subtraction wraps round.
    s += "slow zone: disc bytes " + hexByte(z.begin) + " to " + hexByte(z.end - 1) + ", reads " + fixed(z.factor, 1) +
         " times slower than expected\n";
  }
  if (t.pausesOff > 0) {
    // front() needs a kept sample, so whoever fills ReadTiming must store at least one whenever
    // pausesOff is above 0.
    s += "pauses: typical " + fixed(t.typicalPauseSeconds, 3) + " s, " + std::to_string(t.pausesOff) + " off by more than " +
         fixed(t.pauseToleranceSeconds, 3) + " s (first: iteration " + std::to_string(t.pauseOffSamples.front().iteration) +
         ", " + fixed(t.pauseOffSamples.front().seconds, 3) + " s)\n";
  }
  return s;
}

// The "timing" key is set on both paths, to null without stamps, so a reader tests its value and
// not its presence.
void addTimingJson(const Results& r, nlohmann::ordered_json& summary) {
  const ReadTiming& t = r.timing;
  if (!t.timed) {
    summary["timing"] = nullptr; // no line carried a time stamp
    return;
  }
  nlohmann::ordered_json j = {
      {"iterationsTimed", t.iterationsTimed},
      {"stampResolution", t.resolution},
      {"coarse", t.coarse},
      {"solved", t.solved},
  };
  // Written whether or not the rates were solved; "solved" tells a reader if the numbers carry
  // meaning.
  j["model"] = {
      {"fixedSeconds", t.model.fixedSeconds},
      {"commandSeconds", t.model.commandSeconds},
      {"seekSeconds", t.model.seekSeconds},
      {"seekRootSeconds", t.model.seekRootSeconds},
      {"digestBytesPerSecond", t.model.digestBytesPerSecond},
  };
  // Made as arrays from the start because a default JSON value is null: with no parts they are
  // written as [].
  nlohmann::ordered_json rates = nlohmann::ordered_json::array(), spread = nlohmann::ordered_json::array(),
                         expected = nlohmann::ordered_json::array();
  // The loop runs over partRate, so partSections, partSpread and expectedRate must be at least as
  // long.
  for (std::size_t p = 0; p < t.partRate.size(); ++p) {
    // A rate of 0 marks a part that no section read. It becomes null, with its spread, so that it
    // is not taken for a measured speed; the expected rate is still given, which keeps the three
    // arrays aligned by part.
    const bool read = t.partSections[p] > 0 && t.partRate[p] > 0;
    rates.push_back(read ? nlohmann::ordered_json(t.partRate[p]) : nlohmann::ordered_json(nullptr));
    spread.push_back(read ? nlohmann::ordered_json(t.partSpread[p]) : nlohmann::ordered_json(nullptr));
    expected.push_back(t.expectedRate[p]);
  }
  j["parts"] = {{"count", t.parts}, {"discBegin", kPatternBase}, {"discEnd", kDiscEnd}};
  j["partRates"] = rates;
  j["partSpread"] = spread;
  j["expectedRates"] = expected;
  j["profile"] = {{"kind", t.profileRising ? "rising" : "constant"}, {"innerBytesPerSecond", t.innerRate},
                  {"outerBytesPerSecond", t.outerRate}};
  nlohmann::ordered_json zones = nlohmann::ordered_json::array();
  // Here the end stays one past the last byte, unlike in the summary text.
  for (const SlowZone& z : t.slowZones) zones.push_back({{"discBegin", z.begin}, {"discEnd", z.end}, {"factor", z.factor}});
  j["slowZones"] = zones;
  nlohmann::ordered_json trend = nlohmann::ordered_json::array();
  for (const TimingTrendBin& b : t.trend) {
    trend.push_back({{"firstIteration", b.firstIteration},
                     {"lastIteration", b.lastIteration},
                     {"startSeconds", b.startSeconds},
                     {"relativeSpeed", b.relativeSpeed},
                     {"fastForwardSeconds", number(b.fastForwardSeconds)}});
  }
  j["trend"] = trend;
  j["fastForwardSeconds"] = number(t.fastForwardSeconds);
  nlohmann::ordered_json off = nlohmann::ordered_json::array();
  // Only the kept samples are listed; "off" below carries the full count, which can be larger.
  for (const PauseOff& p : t.pauseOffSamples) off.push_back({{"iteration", p.iteration}, {"seconds", p.seconds}});
  j["pauses"] = {{"typicalSeconds", number(t.typicalPauseSeconds)},
                 {"toleranceSeconds", t.pauseToleranceSeconds},
                 {"off", t.pausesOff},
                 {"offSamples", off}};
  summary["timing"] = j;
}

// The header is written even when there are no rows. Iterations without a read time get a row too:
// one with only a read time of 1.5 s ends in ",1.500000,,,".
void writeTimingsCsv(const Results& r, std::ostream& out) {
  out << "iteration,disc begin,disc end,read seconds,fast-forward seconds,pattern seconds,pause seconds\n";
  for (const IterationTiming& t : r.timing.iterations) {
    out << t.section.iteration << ',' << t.section.discBegin() << ',' << t.section.discEnd();
    seconds(out, t.readSeconds);
    seconds(out, t.fastForwardSeconds);
    seconds(out, t.patternSeconds);
    seconds(out, t.pauseSeconds);
    out << '\n';
  }
}

} // namespace report
