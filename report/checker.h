// report/checker.h - reads a console log of the read-stress tool as it was printed, re-derives every
// line from the pattern definition and fills a Results structure. In layers, as the data flows: the
// line reader (bytes to numbered lines, report/line_reader.h), the grammar (each line of the tool in
// its stage, driven by the table in report/console_lines.h: report/grammar.h), and the judgement
// here (sections re-derived, digests compared, read errors counted, the verdict).
#ifndef REPORT_CHECKER_H
#define REPORT_CHECKER_H

#include <cstddef> // size_t
#include <cstdint>
#include <memory> // unique_ptr: the pipeline
#include <string>
#include <string_view>
#include <vector>

#include "report/console_lines.h" // ToolLineRow, ToolLineFields
#include "report/grammar.h"       // Stage, Event
#include "report/capture_reader.h" // CaptureReader
#include "report/line_reader.h"    // RawLine
#include "report/line_pipeline.h"  // LinePipeline
#include "report/read_timing.h"    // ReadTimingCollector
#include "report/results.h"
#include "report/section_digest.h" // Digest
#include "sim/loop.h"              // sim::Section

namespace report {

class PatternTable;

struct CheckerOptions {
  unsigned threads = 0; // digesting threads (0: every core)
  // Pending "Rand MD5 Sum" lines are digested in batches of about this many pattern bytes, so
  // memory stays bounded however long the log is.
  std::uint64_t batchBytes = std::uint64_t{1} << 30;
  // The loop's iteration numbers, firstIteration to iterations - 1 (0 to 99999 in the product; a
  // short build of the tool for tests runs a few far into the sequence): the first iteration line
  // must carry firstIteration, and the PASSED verdict is due after iteration iterations - 1.
  std::uint32_t firstIteration = 0;
  std::uint32_t iterations = kIterations;
  // The build's verified pattern table (report/pattern_table.h): each iteration's section and the
  // digest its "Rand MD5 Sum" must show come from it, and no pattern byte is generated for a
  // consistent log. nullptr: every section re-derived from the pattern.
  const PatternTable* table = nullptr;
  // A failed section's digest is searched for the mechanism that made it (report/explain.h), for at
  // most explainSeconds.
  bool explain = true;
  double explainSeconds = 4.5;
};

// One run of the tool within a log, from its start line (or, at the capture's start, its first
// whole iteration) to its end: the grammar and the judgement of its lines. The Checker below
// splits the log into lines and into runs.
class RunChecker {
 public:
  static constexpr std::size_t kLineLimit = CaptureReader::kLineLimit;
  static constexpr std::size_t kForeignSamples = 10;
  static constexpr std::size_t kUnverifiedKept = 64;

  // lateStart: the run may begin anywhere (the capture's first run): tool lines before its first
  // whole iteration line are skipped, counted, and checking begins at that iteration.
  RunChecker(CheckerOptions options, bool lateStart);

  void takeLine(const RawLine& line);
  // The run is over: pending digests checked; `end` says why (the log's end, a restart, ...).
  void finish(RunEnd end);
  void verifyPending();

  bool settled() const { return contradiction_ != Contradiction::None || stage_ == Stage::Ended; }
  bool verdictReached() const { return settled() || stage_ == Stage::AfterVerdict; }
  // Whether its start line was read (or checking began late): a start line now is another run.
  bool begun() const { return stage_ != Stage::Start || begunLate_ || skippedLines_ > 0; }
  bool anyToolLine() const { return anyToolLine_; }

  Results results() const;

  std::uint64_t iterationsRead() const { return t_.iterationsChecked; }
  std::uint64_t lastLine() const { return lastLineNumber_; }

 private:
  struct Tally {
    std::uint64_t lines = 0;
    std::uint64_t bytes = 0;
    std::uint64_t iterationsChecked = 0;
    std::uint64_t iterationsMatched = 0;
    std::int64_t lastIteration = -1;
    std::int64_t failedIteration = -1;
    std::uint64_t readErrorLines = 0;
    std::uint64_t sectionsWithReadErrors = 0;
    std::uint64_t foreignLines = 0;
    bool passed = false, failedVerdict = false;
    bool exitLine = false;
    std::int32_t exitStatus = 0;
    std::size_t sections = 0, problems = 0, foreignSamples = 0, unverified = 0;
  };

  struct Pending {
    sim::Section section;
    Digest printed;
    LineRef line;
    Tally before; // the state before the "Rand MD5 Sum" line
  };

  // A line that begins as one of the stage's lines but is not one whole: capture damage once the
  // next line of the tool shows the run went on past it, foreign text otherwise.
  struct Damage {
    bool open = false;
    bool foreign = false; // counted as a foreign line until it turns out to be damage
    std::size_t count = 0;
    const Transition* as[4] = {};
    LineRef line;
  };

  void toolLine(const ToolLineRow& row, std::string_view line);
  void foreign(std::string_view line);
  bool lateLine(const ToolLineRow& row, std::string_view line);
  bool noteDamage(std::string_view line, bool foreign);
  const Transition* resolution(const ToolLineRow& row, std::string_view line) const;
  void takeDamaged(const Transition& t);
  void markUnverified(std::int64_t iteration, const LineRef& line, std::string claim, bool decisive);
  bool judge(Event event, const ToolLineFields& fields, std::string_view line);
  bool queueFailure(std::string_view line);
  void discIdFailed(std::string_view line);
  bool iterationStarts(const ToolLineFields& it, std::string_view line);
  bool readError(std::string_view line);
  void randSum(std::string_view line);
  bool compared(bool matched, std::string_view line);
  bool passed(std::string_view line);
  void contradict(Contradiction kind, std::string detail, std::string_view line);
  void setupEnd(std::string text, std::string_view line);
  void completeIteration(bool failed);
  Explanation explainFailed() const;
  std::string incompleteText() const;
  void failedVerdictText(Results& r) const;
  LineRef ref(std::string_view line) const;
  Tally tally() const;
  void restore(const Tally& t);
  Run run(const Results& r) const;

  CheckerOptions options_;

  bool finished_ = false;
  RunEnd end_ = RunEnd::LogEnd;

  Stage stage_ = Stage::Start;
  std::uint32_t iteration_ = 0; // the iteration being read (or next expected)
  sim::Section section_;        // its section, once its line is read
  std::uint32_t errorsThisIteration_ = 0;
  Digest disk_{}, rand_{};
  bool diskKnown_ = true, randKnown_ = true; // false: the sum's line was damaged
  std::vector<LineRef> iterationLines_; // the current iteration's lines that problems cite
  std::vector<LineRef> errorLines_;
  std::vector<LineRef> setupErrorLines_;
  std::uint32_t queueFailures_ = 0;

  Tally t_;
  std::uint64_t firstLineNumber_ = 0, lastLineNumber_ = 0;
  std::uint64_t contradictionLine_ = 0;
  Contradiction contradiction_ = Contradiction::None;
  std::string verdictDetail_;
  std::string setupFailure_;
  bool lastLineCut_ = false;
  bool last_ = false; // the line being read is the log's last, without its line end
  bool discIdFailed_ = false;
  bool anyToolLine_ = false;
  bool lineTimed_ = false; // the line being read carries a capture stamp, lineSeconds_
  double lineSeconds_ = 0;
  ReadTimingCollector timing_;

  // Late start: tool lines skipped before the first whole iteration, and where checking began.
  bool mayStartLate_ = false;
  bool begunLate_ = false;
  std::uint64_t skippedLines_ = 0;
  std::uint64_t beginsLine_ = 0;
  std::int64_t firstIterationSeen_ = -1;

  Damage damage_;
  bool verdictDamaged_ = false; // the verdict line was damaged (and taken as the stage's verdict)
  std::vector<Unverified> unverified_;

  std::vector<Section> sections_;
  std::vector<Problem> problems_;
  std::vector<LineRef> foreignSamples_;

  std::vector<Pending> pending_;
  std::uint64_t pendingBytes_ = 0;
};

// Feed the log in pieces of any size (a line may be split anywhere), then call finish(). Memory
// is bounded: a line longer than kLineLimit bytes keeps only its start. The tool's start line
// after the start of a run (a device reset) begins a new run, checked on its own.
class Checker {
 public:
  static constexpr std::size_t kLineLimit = CaptureReader::kLineLimit;
  static constexpr std::size_t kForeignSamples = RunChecker::kForeignSamples;

  explicit Checker(std::string source, CheckerOptions options = {});
  // Its pipeline works on its reader in place: a checker stays where it was made.
  Checker(const Checker&) = delete;
  Checker& operator=(const Checker&) = delete;

  void feed(const char* data, std::size_t n);
  // The same, the bytes handed over (no copy for a pipeline to make).
  void feed(std::vector<char>&& bytes);
  // From now on feed() hands the bytes to a second thread that splits and shapes the lines (see
  // report/line_pipeline.h); they are checked in order on the feeding thread, those ready within
  // feed(), the rest by sync(), finish() or interrupt(). For a whole log read at once (not while
  // following one: newCapture(), settled() and the like need every line fed already checked).
  void pipeline();
  // Every line of the bytes fed so far checked (with a pipeline; nothing to do without one).
  void sync();
  // A line already split and stamped by a capture reader (tests): taken as feed() takes the lines
  // it splits.
  void feedLine(const RawLine& line) {
    bytes_ = line.endByte;
    takeLine(line);
  }
  // The log is complete: the last line without a line end is taken, pending digests are checked.
  void finish();
  // A stop signal ended the reading before the log's end: pending digests are checked, a last
  // part of a line is not taken, and the results say the check (not the log) was interrupted.
  void interrupt();
  // The file being followed was truncated (Truncated) or replaced (Replaced): the run under way
  // ends there and what is read next, from its first byte, is a new capture (a new run of the
  // same log; line numbers go on counting).
  void newCapture(RunEnd why);
  // Digests the pending "Rand MD5 Sum" lines now (follow mode calls this between reads).
  void verifyPending() { run_.verifyPending(); }

  // Nothing later in the run can change its verdict (a later start line begins a new run).
  bool settled() const { return run_.settled(); }
  // The verdict line (or a set-up end) was seen, or a contradiction: follow mode may stop.
  bool verdictReached() const { return run_.verdictReached(); }

  // The results so far: before finish() a log without a verdict is incomplete.
  Results results() const;

  // Bytes fed so far, and the iterations read whole so far (for a progress line).
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t iterationsRead() const { return iterationsBefore_ + run_.iterationsRead(); }
  // The start of the log read so far looks like binary data, not a capture (report/capture_reader.h).
  // With a pipeline, after sync().
  bool looksBinary() const { return reader_.looksBinary(); }

 private:
  void takeLine(const RawLine& line);
  void closeRun(RunEnd end);

  std::string source_;
  CheckerOptions options_;

  CaptureReader reader_;
  std::unique_ptr<LinePipeline> pipeline_; // shapes lines for reader_ on its own thread
  std::uint64_t lineBase_ = 0; // lines of earlier captures (--follow: before a truncation)
  std::uint64_t lines_ = 0;
  bool finished_ = false;
  bool interrupted_ = false;
  std::uint64_t bytes_ = 0;
  std::uint64_t iterationsBefore_ = 0;

  RunChecker run_;
  std::vector<Results> done_; // the runs before the current one, finished
};

// "disc bytes 0x... to 0x... (N bytes)" for the half-open range [begin, end).
std::string discRangeText(std::uint64_t begin, std::uint64_t end);

// Reads a whole log text at once (tests, the fuzzer): feed, finish, results.
Results checkText(const std::string& text, const std::string& source = "-", CheckerOptions options = {});

// The checker's verdict on a run's whole console text: how a caller that classifies runs (the
// fault enumeration) reads a faulted run. A run stopped after some iterations is Incomplete when
// its text is consistent; Passed and Failed only come with the tool's verdict line.
Verdict verdictOf(std::string_view consoleText, const CheckerOptions& options = {});

} // namespace report

#endif // REPORT_CHECKER_H
