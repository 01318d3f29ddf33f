// tools/varn_log.cpp - varn-log: checks a console log of the read-stress tool against the pattern and
// reports what happened, where on the disc, and whether the log can be trusted.
#include <malloc.h> // mallopt
#include <fcntl.h>  // open: the JSON lines file, for appending
#include <poll.h>   // poll: a read that waits is woken to see a stop signal
#include <sys/stat.h> // stat, fstat: a followed log truncated or replaced
#include <unistd.h> // read, write, isatty, lseek

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime> // the map's times
#include <exception>
#include <iostream> // cout: a report on standard output
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "report/atomic_file.h" // writeFileAtomically
#include "report/bounded_queue.h" // BoundedQueue: the read pieces
#include "report/check_context.h" // CheckContext, LogDigest: the check's own facts
#include "report/capture_decoder.h" // CaptureInput: compressed captures
#include "report/checker.h"
#include "report/disc_check.h"
#include "report/html.h"
#include "report/json.h"
#include "report/mapfile.h"
#include "report/junit.h"
#include "report/read_timing_report.h" // writeTimingsCsv
#include "report/check_summary.h"
#include "tools/fleet.h" // varn-log merge
#include "tools/front_end.h"
#include "tools/input_file.h"
#include "tools/package.h" // versionLine, toolInfo
#include "tools/pattern_table_file.h"
#include "tools/progress.h"
#include "sim/pattern.h" // kTestDiscSize: the disc map's extent without --disc

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::uint64_t kTextProbe = report::CaptureReader::kProbeBytes; // bytes looked at to tell text from binary
constexpr auto kFollowPoll = std::chrono::milliseconds(250);  // a growing log is read this often
constexpr auto kFollowRefresh = std::chrono::seconds(3);      // and its reports rewritten this often
constexpr int kWakeMs = 250;  // a read that waits for its stream looks at the stop signals this often

// What the disc map's heading says and how far it reaches, set once the command line is read.
struct MapContext {
  report::MapHeader header;
  std::uint64_t discSize = sim::kTestDiscSize; // the --disc image's size when one is given
};
MapContext& mapContext() {
  static MapContext context;
  return context;
}

// The map's current time is the time it is written (a --follow check rewrites it as it goes).
void writeMap(const report::Results& results, const report::CheckContext&, std::ostream& out) {
  MapContext& context = mapContext();
  context.header.currentTime = report::mapTime(std::time(nullptr));
  context.header.operation = std::string("varn-log check: ") + report::verdictName(results.verdict) + ", " +
                             std::to_string(results.iterationsChecked) + " iterations checked";
  report::writeCheckMapfile(results, context.discSize, context.header, out);
}

// The per-iteration timings as a row of the table below: they come from the results alone.
void writeTimings(const report::Results& results, const report::CheckContext&, std::ostream& out) {
  report::writeTimingsCsv(results, out);
}

// The page as a row of the table below: it draws the results alone, not the check's facts.
void writeHtml(const report::Results& results, const report::CheckContext&, std::ostream& out) {
  report::writeHtml(results, out);
}

// The report formats, one row each: the option that names its file, its help, its writer, and
// whether "-" names standard output (the summary then goes to standard error). The options, the
// clash check and the writing all come from this table, so a new format is one row and its writer
// (which reads the results and the check's facts only).
struct ReportFormat {
  const char* option;
  const char* help;
  void (*write)(const report::Results&, const report::CheckContext&, std::ostream&);
  bool dashIsStandardOutput;
};
constexpr ReportFormat kReportFormats[] = {
    {"--json", "Write the check's facts, the summary and the problem records as JSON (-: to standard output, "
               "the summary then to standard error)",
     &report::writeJson, true},
    {"--html", "Write a self-contained page with the disc picture", &writeHtml, false},
    {"--mapfile", "Write the disc as a GNU ddrescue mapfile: + matched, - bad bytes, * a failed section not\n"
                  "narrowed down or not put on the disc, ? never read", &writeMap, false},
    {"--junit", "Write the check as JUnit XML for a CI server: one test suite, a test case each for the set-up, "
                "the stress loop, the log's consistency and the --disc image",
     &report::writeJunit, false},
    {"--timings", "Write each iteration's read, fast-forward, pattern and pause seconds from a stamped capture as CSV",
     &writeTimings, false},
};
constexpr std::size_t kReportFormatCount = std::size(kReportFormats);
static_assert(std::string_view(kReportFormats[0].option) == "--json", "the JSON report is the first row");

struct Options {
  std::string log;
  std::optional<std::string> disc;
  std::array<std::string, kReportFormatCount> reports; // each format's file, "" for none
  std::string jsonLines;                                // --jsonl: the file one line is appended to
  std::vector<std::string> labelArguments;              // --label KEY=VALUE, as given
  bool follow = false;
  bool rederive = false;
  bool merge = false;                // the merge subcommand, of:
  std::vector<std::string> mergeFiles;  // its reports or campaign rows
  std::string mergeHtml;             // and its page
};

bool toStandardOutput(const Options& o, std::size_t k) {
  return kReportFormats[k].dashIsStandardOutput && o.reports[k] == "-";
}

// The report that takes standard output's place, if any: the summary goes to standard error then.
bool reportOnStandardOutput(const Options& o) {
  for (std::size_t k = 0; k < kReportFormatCount; ++k) {
    if (toStandardOutput(o, k)) return true;
  }
  return false;
}

const char* kExitHelp =
    "Exit status (the verdict of the check):\n"
    "  0  a consistent log of a passed run\n"
    "  1  a consistent log of a failed run (the iteration and its disc bytes, or the set-up failure)\n"
    "  2  bad usage or input: a missing, unreadable or binary log, a directory, an empty log or one\n"
    "     without a line of the tool, an unusable --disc image, a report file that could not be written\n"
    "     or that names the log, the image or the other report\n"
    "  3  an incomplete log: it ends before a verdict (the last whole iteration is named)\n"
    "  4  the log contradicts the pattern or itself (the first contradiction and its line number)\n"
    "  7  standard output could not be written (the summary then goes to standard error)\n"
    "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (128 + the signal): the summary and the\n"
    "     reports cover the log read so far\n";

// The log as it is read: standard input, or the named file once checked.
struct LogInput {
  std::optional<tools::InputFile> file;
  int fd = 0;
  std::string path;     // as given (a followed file is looked up by it again)
  std::string name;     // as messages name it
  bool canGrow = false; // only a regular file can grow under a reader; a pipe's end is the log's
  tools::InputRules rules;
};

std::optional<int> parseCommandLine(const tools::FrontEnd& fe, int argc, char** argv, Options& o) {
  CLI::App app{"Checks a console log of the VARN raw-read stress test: re-derives every line from the pattern\n"
               "definition, says whether the run passed or failed and where on the disc, and whether the\n"
               "log can be trusted. The summary is the output, on standard output (with --follow, a line of\n"
               "progress there as the log grows); messages go to standard error.",
               "varn-log"};
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", tools::versionLine("varn-log"), "Print the version and exit");
  CLI::App* checkCommand = app.add_subcommand("check", "Check LOG (a file, or - for standard input)");
  checkCommand->add_option("LOG", o.log, "The console log")->required();
  checkCommand->add_option("--disc", o.disc,
                           "A disc image (the burned one, or a dump read back): tells a bad burn from a read fault")
      ->type_name("IMAGE");
  // An empty name (an unset variable) is refused rather than taken for no report.
  const CLI::Validator named([](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, "");
  for (std::size_t k = 0; k < kReportFormatCount; ++k) {
    checkCommand->add_option(kReportFormats[k].option, o.reports[k], kReportFormats[k].help)->type_name("FILE")->check(named);
  }
  checkCommand->add_option("--jsonl", o.jsonLines,
                           "Append the JSON report as one line to FILE (one write, so checks running at once "
                           "never interleave their lines)")
      ->type_name("FILE")
      ->check(named);
  checkCommand->add_option("--label", o.labelArguments,
                           "Label the reports with KEY=VALUE (device, drive, disc, firmware, operator, ...); "
                           "repeatable, each KEY once")
      ->type_name("KEY=VALUE")
      ->allow_extra_args(false);
  checkCommand->add_flag("--follow", o.follow,
                         "Keep reading a log that is still being written; stop at the verdict or on Ctrl-C");
  checkCommand->add_flag("--rederive", o.rederive,
                         "Re-derive every section and its digest from the pattern instead of taking them from the "
                         "verified pattern table installed with the program");
  CLI::App* mergeCommand = app.add_subcommand(
      "merge", "Merge many runs' JSON reports (or JSON lines of them) into one fleet summary and page, or the\n"
               "rows of a campaign's shards (varn-sim --jsonl) into the unsharded campaign's table");
  mergeCommand->add_option("REPORT", o.mergeFiles, "A JSON report, or a JSON lines file of reports or of campaign rows")
      ->required()
      ->check(named);
  mergeCommand->add_option("--html", o.mergeHtml, "Write the fleet page: the runs' table and their failed areas on one disc")
      ->type_name("FILE")
      ->check(named);
  mergeCommand->footer(tools::kMergeExitHelp);
  app.footer(kExitHelp);
  const std::optional<int> status = fe.parse(app, argc, argv);
  o.merge = mergeCommand->parsed();
  return status;
}

// Every file argument, before anything is read or written: a report over the log (one --follow may
// still be reading, or standard input's file), the image or the other report would destroy it.
std::optional<int> checkInputs(const tools::FrontEnd& fe, const Options& o, LogInput& in) {
  const bool isStdin = o.log == "-";
  std::vector<report::NamedFile> outputs;
  for (std::size_t k = 0; k < kReportFormatCount; ++k) {
    if (!toStandardOutput(o, k)) outputs.push_back({o.reports[k], kReportFormats[k].option});
  }
  outputs.push_back({o.jsonLines, "--jsonl"});
  if (const std::optional<int> status = fe.checkOutputs(
          outputs,
          {{isStdin ? std::string() : o.log, "the log"}, {o.disc.value_or(""), "the --disc image"}}, isStdin)) {
    return status;
  }
  std::string error;
  if (o.disc) {
    const std::optional<tools::InputFile> image = tools::InputFile::open(*o.disc, tools::discImageRules(), error);
    if (!image) return fe.inputError(error);
    mapContext().discSize = image->size();
  }
  if (isStdin) {
    in.name = "standard input";
    return std::nullopt;
  }
  tools::InputRules rules;
  rules.label = "log";
  rules.option = "check";
  rules.expected = "a log file, FIFO or device";
  rules.blockDevice = true;
  rules.streams = true;
  rules.terminalsOnly = true;
  in.file = tools::InputFile::open(o.log, rules, error);
  if (!in.file) return fe.inputError(error);
  in.path = o.log;
  in.rules = rules;
  in.fd = in.file->fd();
  in.name = "log \"" + o.log + "\"";
  in.canGrow = in.file->type() == tools::InputType::RegularFile;
  return std::nullopt;
}

// The labels of --label, each KEY once: nullopt, or the usage error's status.
std::optional<int> parseLabels(const tools::FrontEnd& fe, const Options& o, report::CheckContext& context) {
  for (const std::string& argument : o.labelArguments) {
    std::pair<std::string, std::string> label;
    const std::string error = report::parseLabel(argument, label);
    if (!error.empty()) return fe.usageError("--label \"" + tools::printable(argument) + "\": " + error);
    for (const auto& [key, value] : context.labels) {
      if (key == label.first) return fe.usageError("--label " + key + " is given twice");
    }
    context.labels.push_back(std::move(label));
  }
  return std::nullopt;
}

// One line appended with one write to a file opened for appending: lines that checks running at
// once append to the same file never interleave. A write cut short (a full disc) is an error, as
// retrying the rest could land after another check's line.
bool appendLine(const std::string& path, const std::string& line, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    error = "--jsonl \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  const int writeErrno = errno;
  const bool closed = ::close(fd) == 0;
  if (n < 0) {
    error = "--jsonl \"" + path + "\": " + std::strerror(writeErrno);
  } else if (static_cast<std::size_t>(n) != line.size()) {
    error = "--jsonl \"" + path + "\": only " + std::to_string(n) + " of the line's " + std::to_string(line.size()) +
            " bytes were written";
  } else if (!closed) {
    error = "--jsonl \"" + path + "\": " + std::strerror(errno);
  } else {
    return true;
  }
  return false;
}

// The report files. A report of a check still going (`final` false) leaves out standard output and
// the JSON lines file, which take the last report only.
bool writeReports(const tools::FrontEnd& fe, const Options& o, const report::Results& results,
                  report::CheckContext context) {
  context.updated = report::Clock::now();
  bool ok = true;
  for (std::size_t k = 0; k < kReportFormatCount; ++k) {
    std::string error;
    const auto write = kReportFormats[k].write;
    if (o.reports[k].empty()) continue;
    if (toStandardOutput(o, k)) {
      if (context.final) write(results, context, std::cout);
      continue;
    }
    if (report::writeFileAtomically(o.reports[k], [&](std::ostream& out) { write(results, context, out); }, error)) {
      continue;
    }
    fe.say(error);
    ok = false;
  }
  std::string error;
  if (context.final && !o.jsonLines.empty() && !appendLine(o.jsonLines, report::jsonLine(results, context), error)) {
    fe.say(error);
    ok = false;
  }
  return ok;
}

// Reads the log into the checker to its end, its verdict (with --follow) or a stop signal: nullopt,
// or the status of a log that cannot be checked (its line written).
class LogReading {
  // The reading thread's bytes for the checking one, a few pieces at most.
  using Pieces = report::BoundedQueue<std::vector<char>>;
  static constexpr std::size_t kQueuedPieces = 4;

 public:
  LogReading(const tools::FrontEnd& fe, const Options& o, LogInput& in, report::Checker& checker,
             report::CheckContext& context, report::LogDigest& digest)
      : fe_(fe), o_(o), in_(in), checker_(checker), context_(context), digest_(digest),
        progress_(stderr, 0, ::isatty(STDOUT_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0) {
    showProgress_ = ::isatty(STDERR_FILENO) != 0;
  }

  std::optional<int> run() {
    if (!o_.follow) return runWhole();
    // A followed log is read, fed and checked in turn, its end watched between reads.
    std::vector<char> block(kReadBlock);
    while (fe_.stopSignal() == 0) {
      const ssize_t n = readSome(block);
      if (n == -2) continue;  // woken to look at the stop signals
      if (n < 0) return fail(in_.name + ": " + std::strerror(errno));
      if (n > 0) {
        if (const std::optional<int> status = take(block.data(), static_cast<std::size_t>(n))) return status;
        if (o_.follow && settledAfter()) break;
        continue;
      }
      // End of file.
      if (!o_.follow || !in_.canGrow) break;
      if (changedUnderUs()) continue;
      checker_.verifyPending();
      if (checker_.verdictReached()) break;
      refresh(false);
      std::this_thread::sleep_for(kFollowPoll);
    }
    in_.file.reset();
    if (fe_.stopSignal() == 0 && !input_.end(feed_)) return fail(in_.name + ": " + input_.error());
    return endCheck();
  }

 private:
  // The reading is over: the check finished, or interrupted by a stop signal during a plain check
  // (which ends the check, not the log: the part read is judged as far as it goes, without taking
  // its last, partly read line for the log's end).
  std::optional<int> endCheck() {
    show("digesting the pattern sections", true);
    if (fe_.stopSignal() != 0 && !o_.follow) {
      checker_.interrupt();
    } else {
      checker_.finish();
    }
    // A log shorter than the probe is judged whole, its last line read.
    if (!probed_ && fe_.stopSignal() == 0 && checker_.looksBinary()) return fail(in_.name + ": not text (binary data)");
    if (showProgress_) progress_.clear();
    return std::nullopt;
  }

  // A whole log, on three threads at once: one reads it (digesting its bytes for the report and
  // decoding a compressed capture), this one hands the bytes to the checker and checks its lines,
  // and the checker's pipeline splits and shapes them (line ends, noise, prefixes, stamps).
  std::optional<int> runWhole() {
    checker_.pipeline();
    Pieces pieces(kQueuedPieces);
    std::string readError; // the reading thread's, read once it is joined
    std::thread reading([&] {
      try {
        readError = readWhole(pieces);
      } catch (const std::exception& e) {
        readError = std::string("unexpected internal error while reading: ") + e.what();
      }
      pieces.end();
    });
    std::optional<int> status;
    std::vector<char> piece;
    while (fe_.stopSignal() == 0 && pieces.pop(piece)) {
      checker_.feed(std::move(piece));
      if ((status = probe())) break;
      showRead();
    }
    pieces.close();
    reading.join();
    in_.file.reset();
    if (status) return status;
    // What was read before a stop signal is checked too: the reports cover the log read so far.
    while (pieces.pop(piece)) checker_.feed(std::move(piece));
    if (fe_.stopSignal() == 0 && !readError.empty()) return fail(in_.name + ": " + readError);
    return endCheck();
  }

  // The reading thread: the log's bytes (decoded) into the queue until its end, an error, a stop
  // signal or the checking side closing the queue. What went wrong, or "".
  std::string readWhole(Pieces& pieces) {
    std::vector<char> block(kReadBlock);
    bool open = true;
    const report::CaptureInput::Sink sink = [&](const char* d, std::size_t k) {
      if (open) open = pieces.push(std::vector<char>(d, d + k));
    };
    while (open && fe_.stopSignal() == 0 && !pieces.closed()) {
      const ssize_t n = readSome(block);
      if (n == -2) continue; // woken to look at the stop signals
      if (n < 0) return std::strerror(errno);
      if (n == 0) return input_.end(sink) ? std::string() : input_.error();
      digest_.update(block.data(), static_cast<std::size_t>(n));
      if (!input_.put(block.data(), static_cast<std::size_t>(n), sink)) return input_.error();
    }
    return {};
  }

  // Binary input is told from a capture by its first bytes once they are read: no line of the tool
  // in them, and mostly control bytes or bytes that are not UTF-8.
  std::optional<int> probe() {
    if (probed_ || checker_.bytes() < kTextProbe) return std::nullopt;
    probed_ = true;
    checker_.sync();
    if (checker_.looksBinary()) return fail(in_.name + ": not text (binary data in its first " + std::to_string(kTextProbe) + " bytes)");
    return std::nullopt;
  }

  void showRead() {
    char text[96];
    std::snprintf(text, sizeof text, "%.1f MB read, %llu iterations", static_cast<double>(checker_.bytes()) / 1e6,
                  static_cast<unsigned long long>(checker_.iterationsRead()));
    show(text, false);
  }

  // A read of what the log holds: bytes, 0 at its end, -1 on an error, -2 when a stream had
  // nothing for a while (so a stop signal is seen even while a pipe's writer is silent).
  ssize_t readSome(std::vector<char>& block) {
    pollfd ready{in_.fd, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kWakeMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) return -2;
    const ssize_t n = ::read(in_.fd, block.data(), block.size());
    if (n < 0 && errno == EINTR) return -2;
    return n;
  }

  // With --follow, at the end of what the log holds: whether the file shrank (truncated: read again
  // from its start) or another file took its name (replaced: the new file read from its start), as
  // `tail -F` follows a name. Either is said on standard error and read as a new run of the log.
  bool changedUnderUs() {
    struct stat opened {}, named {};
    if (::fstat(in_.fd, &opened) != 0) return false;
    if (::stat(in_.path.c_str(), &named) == 0 && (named.st_dev != opened.st_dev || named.st_ino != opened.st_ino)) {
      std::string error;
      std::optional<tools::InputFile> next = tools::InputFile::open(in_.path, in_.rules, error);
      if (!next || next->type() != tools::InputType::RegularFile) return false; // not (yet) a log: keep the old one
      say(in_.name + " was replaced by a new file; reading the new file from its start as a new run");
      in_.file = std::move(next);
      in_.fd = in_.file->fd();
      offset_ = 0;
      checker_.newCapture(report::RunEnd::Replaced);
      return true;
    }
    if (static_cast<std::uint64_t>(opened.st_size) < offset_) {
      say(in_.name + " was truncated (" + std::to_string(opened.st_size) + " bytes, " + std::to_string(offset_) +
          " read); reading it again from its start as a new run");
      if (::lseek(in_.fd, 0, SEEK_SET) != 0) return false;
      offset_ = 0;
      checker_.newCapture(report::RunEnd::Truncated);
      return true;
    }
    return false;
  }

  void say(const std::string& line) {
    if (showProgress_) progress_.clear();
    fe_.say(line);
  }

  std::optional<int> take(const char* data, std::size_t n) {
    offset_ += n;
    digest_.update(data, n);
    const bool decided = input_.decided();
    if (!input_.put(data, n, feed_)) return fail(in_.name + ": " + input_.error());
    if (!decided && input_.decided() && o_.follow && input_.compression() != report::Compression::None) {
      return fail(in_.name + ": is " + report::compressionName(input_.compression()) +
                  "-compressed; --follow reads plain files only (check it without --follow)");
    }
    if (const std::optional<int> status = probe()) return status;
    showRead();
    return std::nullopt;
  }

  // With --follow: the reports refreshed, and whether the log has reached its verdict.
  bool settledAfter() {
    refresh(false);
    if (!checker_.verdictReached()) return false;
    checker_.verifyPending();
    return checker_.verdictReached();
  }

  // Prints the progress so far on standard output and rewrites the reports, at most every
  // kFollowRefresh (the first time at once).
  void refresh(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && refreshed_ && now - lastRefresh_ < kFollowRefresh) return;
    refreshed_ = true;
    lastRefresh_ = now;
    checker_.verifyPending();
    const report::Results results = checker_.results();
    const std::string line = report::checkProgressText(results);
    if (line != lastShown_) {
      // Where the summary goes: standard error when a report takes standard output.
      std::FILE* to = reportOnStandardOutput(o_) ? stderr : stdout;
      if (showProgress_) progress_.beforeOutput();
      std::fprintf(to, "%s\n", line.c_str());
      std::fflush(to);
      if (showProgress_) progress_.afterOutput(true);
      lastShown_ = line;
    }
    report::CheckContext context = context_;
    context.final = false;
    context.log.size = digest_.size();
    context.log.sha256 = digest_.sha256();
    writeReports(fe_, o_, results, context);
  }

  void show(const std::string& text, bool force) {
    if (showProgress_) progress_.show(std::string(fe_.program()) + ": " + text, force);
  }

  int fail(const std::string& what) {
    if (showProgress_) progress_.clear();
    return fe_.inputError(what);
  }

  const tools::FrontEnd& fe_;
  const Options& o_;
  LogInput& in_;
  report::Checker& checker_;
  const report::CheckContext& context_;
  report::LogDigest& digest_;
  tools::ProgressLine progress_;
  bool showProgress_ = false;
  bool probed_ = false;
  std::uint64_t offset_ = 0; // bytes read from the file now open
  report::CaptureInput input_; // the log's bytes as its content: a compressed capture decoded
  const report::CaptureInput::Sink feed_ = [this](const char* d, std::size_t k) { checker_.feed(d, k); };
  bool refreshed_ = false;
  std::chrono::steady_clock::time_point lastRefresh_{};
  std::string lastShown_;
};

// The sections and digests a consistent log is checked against: the installed table, verified; a
// table that cannot be used is no fault of the log, so the check says so and re-derives them.
report::CheckerOptions checkerOptions(const tools::FrontEnd& fe, const Options& o, report::PatternTable& table) {
  report::CheckerOptions options;
  if (o.rederive) return options;
  std::string error;
  if (tools::loadInstalledPatternTable(table, error)) {
    options.table = &table;
  } else {
    fe.say("warning: " + error + ": every section is re-derived from the pattern instead");
  }
  return options;
}

// The summary on standard output (on standard error when standard output is lost), the reports
// whole, and the status: the verdict, unless a stop signal, a lost output or a report says otherwise.
// With --json -, the JSON is standard output and the summary goes to standard error.
int reportCheck(const tools::FrontEnd& fe, const Options& o, const report::Checker& checker,
                report::CheckContext context, const report::LogDigest& digest) {
  report::Results results = checker.results();
  if (o.disc) report::checkDisc(results, *o.disc);
  context.end = report::Clock::now();
  context.interrupted = fe.stopSignal() != 0;
  context.log.size = digest.size();
  context.log.sha256 = digest.sha256();
  const std::string summary = report::checkSummaryText(results);
  const bool summaryToError = reportOnStandardOutput(o);
  std::fputs(summary.c_str(), summaryToError ? stderr : stdout);
  int lost = summaryToError ? 0 : tools::FrontEnd::outputError();
  if (lost != 0) {
    fe.sayOutputLost(lost);
    std::fputs(summary.c_str(), stderr);
  }
  int status = static_cast<int>(results.verdict);
  if (fe.stopSignal() != 0) status = fe.interrupted("; the reports cover the log read so far");
  if (!writeReports(fe, o, results, context)) return tools::kExitBadUsage;
  if (summaryToError) {
    std::cout.flush();
    lost = tools::FrontEnd::outputError();
    if (lost == 0 && !std::cout) lost = EIO;
    if (lost != 0) fe.sayOutputLost(lost);
  }
  if (lost != 0 && fe.stopSignal() == 0) status = tools::kExitLostOutput;
  return status;
}

} // namespace

int main(int argc, char** argv) {
  // A check of a long capture fills and frees arrays of a few MB in turn (rows, sums, the timing's
  // passes): kept in the heap for reuse rather than given back to the system and faulted in again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  const tools::FrontEnd fe("varn-log");
  return fe.run([&]() -> int {
    report::CheckContext context;
    context.start = report::Clock::now();
    context.tool = tools::toolInfo("varn-log");
    context.command.assign(argv, argv + argc);
    Options options;
    if (const std::optional<int> status = parseCommandLine(fe, argc, argv, options)) return *status;
    if (options.merge) return tools::runMerge(fe, options.mergeFiles, options.mergeHtml);
    report::MapHeader& map = mapContext().header;
    map.program = tools::versionLine("varn-log");
    map.commandLine = report::mapCommandLine(argc, argv);
    map.startTime = report::mapTime(std::time(nullptr));
    if (const std::optional<int> status = parseLabels(fe, options, context)) return *status;
    context.log.name = options.log;
    LogInput input;
    if (const std::optional<int> status = checkInputs(fe, options, input)) return *status;
    report::PatternTable table;
    report::Checker checker(options.log, checkerOptions(fe, options, table));
    // Only the JSON names the log's digest; a check without it does not spend the time.
    report::LogDigest digest(!options.reports[0].empty() || !options.jsonLines.empty());
    if (const std::optional<int> status = LogReading(fe, options, input, checker, context, digest).run()) return *status;
    return reportCheck(fe, options, checker, context, digest);
  });
}
