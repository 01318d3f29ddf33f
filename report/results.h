// report/results.h - what the log checker found in one console log: the one plain structure the
// checker fills and the summary, JSON and HTML writers only read.
#ifndef REPORT_RESULTS_H
#define REPORT_RESULTS_H

#include <cstdint> // fixed-width counts and offsets
#include <string>
#include <vector>

#include "report/capture_facts.h" // CaptureFacts, what the capture added to the lines
#include "report/explanation.h" // Explanation, a failed section's mechanism
#include "report/read_timing.h" // ReadTiming, the read speed from a stamped capture
#include "sim/loop.h"           // sim::Section, the loop's masks and count

namespace report {

// Disc byte offset of pattern byte 0: a printed section offset plus this is where the drive read.
constexpr std::uint64_t kPatternBase = sim::kPatternBase;
// One past the last disc byte any iteration can read (largest offset + largest size + base).
constexpr std::uint64_t kDiscEnd = sim::kPatternBase + sim::kLoopOffsetMask + sim::kLoopSizeMask;
// Iterations of a fully passing run (numbers 0 to 99999).
constexpr std::uint32_t kIterations = sim::kLoopIterations;

// The verdict of the check; each is its own exit status of varn-log (the numbers are that status).
enum class Verdict : int {
  Passed = 0,       // consistent log of a run that passed
  Failed = 1,       // consistent log of a run that failed (a mismatch, or a set-up failure)
  InputError = 2,   // usage or input error: the log could not be read as text at all
  Incomplete = 3,   // consistent so far, but the log ends before a verdict
  Inconsistent = 4, // the log contradicts the pattern or itself
};

// Where the expected sections and digests came from: re-derived from the pattern with the
// simulator's generator and OpenSSL's MD5, or the build's verified table of both (made the same way).
enum class PatternSource : int { Rederived, Table };

// What the first contradiction was (Verdict::Inconsistent); None otherwise.
enum class Contradiction : int {
  None = 0,
  SectionDraw,     // printed size or offset is not the loop's draw: another build, or a damaged log
  IterationNumber, // iteration numbers do not run 0, 1, 2, ... (a gap, a repeat, past 99999)
  RandSum,         // "Rand MD5 Sum" is not the section's digest: the device computed it wrongly
  Comparison,      // "Strings matched" after unequal sums, or "Strings differ" after equal ones
  VerdictCause,    // a verdict the iterations before it do not imply (PASSED too early, ...)
  Sequence,        // a line of the tool where the tool prints another one, or a damaged tool line
};

// One line of the log, as a reference for a person: its 1-based number and its text (without the
// line end; long lines are cut to a bounded length).
struct LineRef {
  std::uint64_t number = 0;
  std::string text;
};

// One iteration whose lines were read, for the disc picture: its section (the disc bytes
// [discBegin(), discEnd())) and what its lines showed.
struct Section : sim::Section {
  std::uint32_t readErrors = 0; // read-error lines the iteration carried
  bool failed = false;          // its sums differed: the section that ended the run
};

enum class ProblemKind : int {
  Mismatch,      // the failed section: disc and expected digests differ
  ReadErrors,    // a section whose raw reads reported errors (whether or not it failed)
  SetupFailure,  // the set-up stage failed (queue, open refusal, disc-ID read)
  Contradiction, // the first contradiction (see Results::contradiction)
  Truncated,     // the log ends before a verdict
};

// What --disc found for the failed section.
enum class DiscDiagnosis : int {
  NotChecked = 0, // no image given, or no failed section
  DiscDiffers,    // the image gives the printed "Disk MD5 Sum": the disc itself is not the pattern
  ReadFault,      // the image does not give it: the drive returned data that is on neither
  CannotTell,     // the image holds the pattern over the section: the burned image cannot tell a
                  // bad burn from a read fault (a dump read back from the disc can)
  ImageTooShort,  // the image ends before the section does
  ImageUnreadable,
};

struct DiscCheck {
  DiscDiagnosis diagnosis = DiscDiagnosis::NotChecked;
  std::string image;                      // the image's path as given
  std::int64_t firstDifferingByte = -1;   // disc byte offset, DiscDiffers only
  std::uint64_t differingBytes = 0;       // within the section, DiscDiffers only
  std::string imageSum;                   // the image section's MD5 (32 hex digits), when read
};

// One record per problem. iteration is -1 for problems outside the stress loop. The disc range is
// [discBegin, discEnd), both 0 when the problem has none.
struct Problem {
  ProblemKind kind = ProblemKind::Mismatch;
  std::int64_t iteration = -1;
  std::uint64_t discBegin = 0;
  std::uint64_t discEnd = 0;
  std::string detail;           // one line for a person: what is wrong
  std::vector<LineRef> lines;   // the log lines that show it (iteration line, error lines, ...)
  Explanation explanation;      // Mismatch: what made the printed digest (kind None: not searched)
};

// How one run of the tool within the log ended.
enum class RunEnd : int {
  Verdict,       // its verdict line (or the set-up end) was read
  Contradiction, // it contradicts the pattern or itself: checking of this run stopped there
  Restarted,     // the tool's start line came again (a device reset) before its verdict
  Truncated,     // --follow: the log shrank under the reader before its verdict
  Replaced,      // --follow: a new file took the log's name before its verdict
  LogEnd,        // the log ends before its verdict
  Interrupted,   // a stop signal ended the check before the log's end
};

// One run of the tool in the log: a capture may hold several (the start line again after a
// device reset, a --follow log truncated or replaced), each checked on its own.
struct Run {
  std::uint64_t firstLine = 0, lastLine = 0; // its first and last line of the log (1-based)
  std::int64_t firstIteration = -1;          // the first iteration line seen, -1: none
  std::int64_t lastIteration = -1;           // the last whole iteration, -1: none
  std::int64_t failedIteration = -1;
  Verdict verdict = Verdict::Incomplete;
  std::string verdictText;
  RunEnd end = RunEnd::LogEnd;
  std::string endText; // for a person: "ended in its verdict at line N", "ended without a verdict at line N, ..."
  std::uint64_t checkedLines = 0; // its last line checked (its contradiction's line, else lastLine)
  bool lateStart = false;         // the capture begins after the run's start (first run only)
};

// An iteration whose claim sat on a damaged line of the capture (a digest cut short, foreign text
// inside a line of the tool): checking went on, but that claim could not be checked.
struct Unverified {
  std::int64_t iteration = -1; // -1: a line outside the stress loop (the verdict line)
  LineRef line;                // the damaged line
  std::string claim;           // what the line would have said ("the Disk MD5 Sum", ...)
  bool decisive = false;       // the damage is where the verdict is decided
};

struct Results {
  std::string source; // the log as named on the command line ("-": standard input)
  PatternSource patternSource = PatternSource::Rederived;

  Verdict verdict = Verdict::Incomplete;
  std::string verdictText; // one line for a person saying what the verdict means for this log

  std::uint64_t lines = 0; // the whole log's lines (a last line without its end counts)
  std::uint64_t bytes = 0; // and bytes
  // The last line checked: the deciding run's contradiction stops its checking there; otherwise
  // the last line read (lines).
  std::uint64_t checkedLines = 0;
  bool interrupted = false; // a stop signal ended the check before the log's end

  // Iterations whose every line was read and re-derived (the failed one included), and the
  // number of the last whole one (-1: none).
  std::uint64_t iterationsChecked = 0;
  std::uint64_t iterationsMatched = 0;
  std::int64_t lastIteration = -1;

  std::int64_t failedIteration = -1; // the mismatching iteration, -1 if none
  std::string failedDiskSum;         // its printed sums (32 hex digits each), empty if none
  std::string failedRandSum;
  std::string setupFailure;          // the set-up text that ended the run, empty if none
  std::uint64_t readErrorLines = 0;
  std::uint64_t sectionsWithReadErrors = 0;

  bool exitLine = false;      // an "exit(N) called" line followed the verdict
  std::int32_t exitStatus = 0;

  Contradiction contradiction = Contradiction::None;
  std::uint64_t contradictionLine = 0; // line number of the first contradiction, 0 if none

  // Lines that are not the tool's (a debug host's own messages): counted, the first few kept.
  std::uint64_t foreignLines = 0;
  std::vector<LineRef> foreignSamples;
  CaptureFacts capture; // the capture program's prefix, the line ends, the noise

  // The capture begins after the tool's start: checking begins at the first whole iteration.
  bool lateStart = false;
  std::int64_t captureBeginsIteration = -1;
  std::uint64_t captureBeginsLine = 0;
  std::uint64_t skippedLines = 0; // lines of the tool before that iteration, not checked

  std::vector<Unverified> unverified; // the deciding run's damaged lines, in log order

  // Every run in the log, in order; the fields above describe the deciding one (the first failed
  // run, else the first contradicting one, else the last). One entry for a log of one run.
  std::vector<Run> runs;
  std::size_t decidingRun = 0; // its index in runs

  std::vector<Section> sections; // every checked iteration, in order
  std::vector<Problem> problems; // in log order
  DiscCheck disc;
  ReadTiming timing; // from the capture's stamps (timing.timed: some line of the tool had one)
};

// Short names for reports and JSON ("passed", "failed", ...).
const char* verdictName(Verdict v);
const char* contradictionName(Contradiction c);
const char* patternSourceName(PatternSource s);
const char* problemKindName(ProblemKind k);
const char* discDiagnosisName(DiscDiagnosis d);
const char* runEndName(RunEnd e);

} // namespace report

#endif // REPORT_RESULTS_H
