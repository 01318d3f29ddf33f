// report/read_timing.h - the drive's read speed from a time-stamped capture: the stamps of the tool's
// lines collected per iteration (read, fast-forward, pattern and pause time), and the analysis that
// turns them into a read rate for each part of the pattern area, the run's own radial profile, the
// zones that read markedly slower than it, and the rate, CPU probe and pause along the run.
#ifndef REPORT_READ_TIMING_H
#define REPORT_READ_TIMING_H

#include <cstddef> // size_t
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "report/console_lines.h" // ToolLine
#include "sim/loop.h"             // sim::Section

namespace report {

constexpr double kNoTime = std::numeric_limits<double>::quiet_NaN();

// One iteration's gaps between the stamps of its lines, in seconds (NaN: a line of the pair was not
// stamped or not printed). read: the iteration line to "Running RNG forward." (the raw reads and the
// device's digest of them); fast-forward: to "Generating random sequence" (the generator's skip, a
// CPU probe of known size); pattern: to "Disk MD5 Sum" (the pattern's regeneration and digest);
// pause: "Sleeping for 2 seconds." to "Done sleeping.".
struct IterationTiming {
  sim::Section section;
  double readSeconds = kNoTime;
  double fastForwardSeconds = kNoTime;
  double patternSeconds = kNoTime;
  double pauseSeconds = kNoTime;
};

// The read-time model fitted to the run: an iteration's read time is
//   fixed + command * (chunks - size / 1024) + seek * d + seekRoot * sqrt(d)
//   + sum over parts (bytes read in the part * secondsPerByte of the part) + size * digestSecondsPerByte
// where d is the distance from the previous section's end to this section's start as a fraction
// of the pattern area. Every full command carries 1024 bytes, so the cost of a command is part of
// each part's seconds per byte; `command` is what a command costs beyond that (seen in the short
// last command of a section).
struct ReadTimeModel {
  double fixedSeconds = 0;
  double commandSeconds = 0;
  double seekSeconds = 0;     // per whole pattern area moved
  double seekRootSeconds = 0; // times the square root of the fraction moved
  double digestBytesPerSecond = 0; // the device's MD5 rate, from the pattern side's gaps (0: not known)
};

// A stretch of the disc that reads markedly slower than the run's profile there: disc bytes
// [begin, end), `factor` times the expected read time per byte.
struct SlowZone {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  double factor = 1;
};

// Along the run: a bin of consecutive timed iterations.
struct TimingTrendBin {
  std::uint32_t firstIteration = 0;
  std::uint32_t lastIteration = 0;
  double startSeconds = 0;       // the stamp of the bin's first iteration line
  double relativeSpeed = 1;      // the model's read time over the measured one (median): 1 as fitted
  double fastForwardSeconds = kNoTime; // median of the bin's fast-forward times
};

struct PauseOff {
  std::uint32_t iteration = 0;
  double seconds = 0;
};

struct ReadTiming {
  bool timed = false;               // some line of the tool carried a capture stamp
  std::uint64_t iterationsTimed = 0; // iterations with a read time
  double resolution = 0;            // the stamps' step found (seconds; 0: too few stamps)
  bool coarse = false;              // the step is not small against a read time: rates come only from many iterations
  bool solved = false;              // enough timed iterations for the per-part rates
  std::vector<IterationTiming> iterations; // every iteration seen, in order (for --timings)

  ReadTimeModel model;
  // The parts of the pattern area [kPatternBase, kDiscEnd) the rates are solved for: 1024, as the
  // disc picture, or fewer where the run has too few sections for each.
  std::size_t parts = 0;
  std::vector<double> partRate;     // bytes per second, 0 where no section read the part
  std::vector<double> partSpread;   // the rate's relative standard error (0 where not read)
  std::vector<double> expectedRate; // the profile at the part
  std::vector<std::uint32_t> partSections; // sections that read some byte of the part

  bool profileRising = false;   // false: one rate across the disc (constant linear velocity)
  double innerRate = 0, outerRate = 0; // the profile at the inner and outer edge of the pattern area
  std::vector<SlowZone> slowZones;

  std::vector<TimingTrendBin> trend;
  double fastForwardSeconds = kNoTime; // median
  double typicalPauseSeconds = kNoTime; // median
  double pauseToleranceSeconds = 0;
  std::uint64_t pausesOff = 0;
  std::vector<PauseOff> pauseOffSamples; // the first few

  // The first byte of part p and one past its last.
  std::uint64_t partBegin(std::size_t p) const;
};

// Collects the stamps of the tool's accepted lines (the checker hands each on with the section of
// the iteration it belongs to) and analyses them at the end. Cheap per line: the analysis runs once.
class ReadTimingCollector {
 public:
  static constexpr std::size_t kResolutionSample = 20000; // stamp gaps looked at for the step

  void line(ToolLine id, const sim::Section& section, double seconds);
  bool any() const { return any_; }
  ReadTiming analyse() const;

 private:
  void close();

  bool any_ = false;
  bool open_ = false; // an iteration line was seen and its row not yet kept
  IterationTiming row_;
  double iterationAt_ = 0, runningAt_ = kNoTime, generatingAt_ = kNoTime, sleepingAt_ = kNoTime;
  double lastStamp_ = kNoTime;
  std::vector<double> gaps_; // the first stamp gaps, for the resolution
  std::vector<IterationTiming> rows_;
  std::vector<double> iterationStamps_; // each kept row's iteration-line stamp
};

// The analysis on its own (tests feed it known timings): rows in run order, the stamps' step.
ReadTiming analyseReadTiming(std::vector<IterationTiming> rows, const std::vector<double>& iterationStamps, double resolution);

// The step of a set of stamp gaps: the largest of 1, 0.1, ..., 1e-6 s that every gap is a multiple of.
double stampResolution(const std::vector<double>& gaps);

} // namespace report

#endif // REPORT_READ_TIMING_H
