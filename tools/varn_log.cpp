// tools/varn_log.cpp - varn-log: checks a console log of the read-stress tool against the pattern and
// reports what happened, where on the disc, and whether the log can be trusted.
#include <poll.h>   // poll: a read that waits is woken to see a stop signal
#include <unistd.h> // read, isatty

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "report/atomic_file.h" // writeFileAtomically
#include "report/checker.h"
#include "report/disc_check.h"
#include "report/html.h"
#include "report/json.h"
#include "report/read_timing_report.h" // writeTimingsCsv
#include "report/check_summary.h"
#include "tools/front_end.h"
#include "tools/input_file.h"
#include "tools/package.h" // versionLine
#include "tools/pattern_table_file.h"
#include "tools/progress.h"

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kTextProbe = 4096;                     // bytes looked at to tell text from binary
constexpr auto kFollowPoll = std::chrono::milliseconds(250);  // a growing log is read this often
constexpr auto kFollowRefresh = std::chrono::seconds(3);      // and its reports rewritten this often
constexpr int kWakeMs = 250;  // a read that waits for its stream looks at the stop signals this often

// The report formats, one row each: the option that names its file, its help, its writer. The
// options, the clash check and the writing all come from this table, so a new format is one row
// and its writer (which reads the results only).
struct ReportFormat {
  const char* option;
  const char* help;
  void (*write)(const report::Results&, std::ostream&);
};
constexpr ReportFormat kReportFormats[] = {
    {"--json", "Write the summary and the problem records as JSON", &report::writeJson},
    {"--html", "Write a self-contained page with the disc picture", &report::writeHtml},
    {"--timings", "Write each iteration's read, fast-forward, pattern and pause seconds from a stamped capture as CSV",
     &report::writeTimingsCsv},
};
constexpr std::size_t kReportFormatCount = std::size(kReportFormats);

struct Options {
  std::string log;
  std::optional<std::string> disc;
  std::array<std::string, kReportFormatCount> reports; // each format's file, "" for none
  bool follow = false;
  bool rederive = false;
};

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
  std::string name;     // as messages name it
  bool canGrow = false; // only a regular file can grow under a reader; a pipe's end is the log's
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
  checkCommand->add_flag("--follow", o.follow,
                         "Keep reading a log that is still being written; stop at the verdict or on Ctrl-C");
  checkCommand->add_flag("--rederive", o.rederive,
                         "Re-derive every section and its digest from the pattern instead of taking them from the "
                         "verified pattern table installed with the program");
  app.footer(kExitHelp);
  return fe.parse(app, argc, argv);
}

// Every file argument, before anything is read or written: a report over the log (one --follow may
// still be reading, or standard input's file), the image or the other report would destroy it.
std::optional<int> checkInputs(const tools::FrontEnd& fe, const Options& o, LogInput& in) {
  const bool isStdin = o.log == "-";
  std::vector<report::NamedFile> outputs;
  for (std::size_t k = 0; k < kReportFormatCount; ++k) outputs.push_back({o.reports[k], kReportFormats[k].option});
  if (const std::optional<int> status = fe.checkOutputs(
          outputs,
          {{isStdin ? std::string() : o.log, "the log"}, {o.disc.value_or(""), "the --disc image"}}, isStdin)) {
    return status;
  }
  std::string error;
  if (o.disc && !tools::InputFile::open(*o.disc, tools::discImageRules(), error)) return fe.inputError(error);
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
  in.file = tools::InputFile::open(o.log, rules, error);
  if (!in.file) return fe.inputError(error);
  in.fd = in.file->fd();
  in.name = "log \"" + o.log + "\"";
  in.canGrow = in.file->type() == tools::InputType::RegularFile;
  return std::nullopt;
}

// Text, or a capture of something else: a start that is more than a tenth control characters
// (NUL included). A few stray bytes, as line noise leaves in real captures, are only foreign lines.
bool looksBinary(const std::string& probe) {
  std::size_t control = 0;
  for (const char ch : probe) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) || c == 0x7f) ++control;
  }
  return control * 10 > probe.size();
}

bool writeReports(const tools::FrontEnd& fe, const Options& o, const report::Results& results) {
  bool ok = true;
  for (std::size_t k = 0; k < kReportFormatCount; ++k) {
    std::string error;
    const auto write = kReportFormats[k].write;
    if (o.reports[k].empty() ||
        report::writeFileAtomically(o.reports[k], [&](std::ostream& out) { write(results, out); }, error)) {
      continue;
    }
    fe.say(error);
    ok = false;
  }
  return ok;
}

// Reads the log into the checker to its end, its verdict (with --follow) or a stop signal: nullopt,
// or the status of a log that cannot be checked (its line written).
class LogReading {
 public:
  LogReading(const tools::FrontEnd& fe, const Options& o, LogInput& in, report::Checker& checker)
      : fe_(fe), o_(o), in_(in), checker_(checker),
        progress_(stderr, 0, ::isatty(STDOUT_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0) {
    showProgress_ = ::isatty(STDERR_FILENO) != 0;
  }

  std::optional<int> run() {
    std::vector<char> block(kReadBlock);
    while (fe_.stopSignal() == 0) {
      const ssize_t n = readSome(block);
      if (n < 0) return fail(in_.name + ": " + std::strerror(errno));
      if (n > 0) {
        if (const std::optional<int> status = take(block.data(), static_cast<std::size_t>(n))) return status;
        if (o_.follow && settledAfter()) break;
        continue;
      }
      if (n == -2) continue;  // woken to look at the stop signals
      // End of file.
      if (!probed_ && !probe_.empty() && looksBinary(probe_)) return fail(in_.name + ": not text (binary data)");
      if (!o_.follow || !in_.canGrow) break;
      checker_.verifyPending();
      if (checker_.verdictReached()) break;
      refresh(false);
      std::this_thread::sleep_for(kFollowPoll);
    }
    in_.file.reset();
    show("digesting the pattern sections", true);
    checker_.finish();
    if (showProgress_) progress_.clear();
    return std::nullopt;
  }

 private:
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

  std::optional<int> take(const char* data, std::size_t n) {
    if (!probed_) {
      probe_.append(data, std::min(n, kTextProbe - probe_.size()));
      if (probe_.size() >= kTextProbe) {
        probed_ = true;
        if (looksBinary(probe_)) return fail(in_.name + ": not text (binary data in its first " + std::to_string(kTextProbe) + " bytes)");
      }
    }
    checker_.feed(data, n);
    char text[96];
    std::snprintf(text, sizeof text, "%.1f MB read, %llu iterations", static_cast<double>(checker_.bytes()) / 1e6,
                  static_cast<unsigned long long>(checker_.iterationsRead()));
    show(text, false);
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
      if (showProgress_) progress_.beforeOutput();
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      if (showProgress_) progress_.afterOutput(true);
      lastShown_ = line;
    }
    writeReports(fe_, o_, results);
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
  tools::ProgressLine progress_;
  bool showProgress_ = false;
  std::string probe_;
  bool probed_ = false;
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
int reportCheck(const tools::FrontEnd& fe, const Options& o, const report::Checker& checker) {
  report::Results results = checker.results();
  if (o.disc) report::checkDisc(results, *o.disc);
  const std::string summary = report::checkSummaryText(results);
  std::fputs(summary.c_str(), stdout);
  const int lost = tools::FrontEnd::outputError();
  if (lost != 0) {
    fe.sayOutputLost(lost);
    std::fputs(summary.c_str(), stderr);
  }
  int status = static_cast<int>(results.verdict);
  if (fe.stopSignal() != 0) status = fe.interrupted("; the reports cover the log read so far");
  if (!writeReports(fe, o, results)) return tools::kExitBadUsage;
  if (lost != 0 && fe.stopSignal() == 0) status = tools::kExitLostOutput;
  return status;
}

} // namespace

int main(int argc, char** argv) {
  const tools::FrontEnd fe("varn-log");
  return fe.run([&]() -> int {
    Options options;
    if (const std::optional<int> status = parseCommandLine(fe, argc, argv, options)) return *status;
    LogInput input;
    if (const std::optional<int> status = checkInputs(fe, options, input)) return *status;
    report::PatternTable table;
    report::Checker checker(options.log, checkerOptions(fe, options, table));
    if (const std::optional<int> status = LogReading(fe, options, input, checker).run()) return *status;
    return reportCheck(fe, options, checker);
  });
}
