// tools/varn_sim.cpp - varn-sim: runs the read-stress tool on the simulated kernel and drive and
// streams its console output to standard output.
#include <sys/stat.h> // fstat
#include <unistd.h>   // isatty, unlink

#include <chrono>
#include <cerrno>
#include <cinttypes> // PRIu64
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/stress_raw_read.h" // dvd::main
#include "sim/drive.h"
#include "sim/fault_plan.h"
#include "sim/pattern.h" // kTestDiscSize
#include "sim/run.h"
#include "report/atomic_file.h" // reportPathUsable, reportClash
#include "report/live_report.h"
#include "sim/scheduler.h" // interruptRealtimePauses
#include "tools/console_out.h"
#include "tools/console_watch.h"
#include "tools/fault_enumeration.h"
#include "tools/input_file.h"
#include "tools/number_option.h"
#include "tools/package.h"
#include "tools/progress.h"
#include "tools/run_outcome.h"
#include "tools/stop_signals.h"
#include "tools/summary.h"
#include "tools/target_run.h"

namespace {

constexpr std::uint32_t kIterations = sim::kLoopIterations;
// Far above any image the runner can load (its segments lie below 32 MiB), so a device or a file
// that never ends is refused before it is read.
constexpr std::uint64_t kMaxTargetImageBytes = std::uint64_t{64} << 20;

struct Options {
  std::optional<std::string> disc;
  bool realtime = false;
  std::optional<std::uint32_t> stopAfter;
  std::vector<std::string> faults;
  std::optional<std::string> target;
  std::string progress = "auto";
  bool quiet = false;
  std::optional<std::string> planOut;
  bool dryRun = false;
  std::string json, html; // report files of this run, from its console text
  std::optional<std::string> enumerate;  // --enumerate-faults[=ID]
};

int usageError(const std::string& what) {
  std::fprintf(stderr, "varn-sim: %s; see --help\n", what.c_str());
  return tools::kExitUsage;
}

// Feeds the run's console text, batch by batch as it goes out, to the run's reports.
class ReportObserver final : public sim::RunObserver {
 public:
  explicit ReportObserver(report::LiveReport& report) : report_(report) {}
  void console(const std::string& text) override { report_.feed(text); }

 private:
  report::LiveReport& report_;
};

// A usage error whose text needs no hint: it names the file at fault, or the hint already.
int plainUsageError(const std::string& what) {
  std::fprintf(stderr, "varn-sim: %s\n", what.c_str());
  return tools::kExitUsage;
}

// Redraws the progress line as the run completes its iterations.
class ProgressObserver final : public sim::RunObserver {
 public:
  explicit ProgressObserver(tools::ProgressLine* line) : line_(line) {}
  void progress(std::uint32_t done, std::uint64_t nowUs) override {
    if (line_ != nullptr) line_->update(done, nowUs);
  }

 private:
  tools::ProgressLine* line_;
};

// Ends the run at the tool's next kernel call once a stop signal has arrived. The tool makes a call
// at least every raw read and every pause, so the run stops within a fraction of a second.
class SignalStop final : public sim::RunObserver {
 public:
  void attach(sim::Kernel* kernel) { kernel_ = kernel; }
  void call(const sim::CallEvent&) override {
    if (stopped_ || kernel_ == nullptr || tools::stopSignal() == 0) return;
    stopped_ = true;
    kernel_->stop(sim::RunEnd::Stopped, std::string("interrupted by ") + tools::signalName(tools::stopSignal()));
  }
  // Whether the run ended because this observer stopped it.
  bool stopped() const { return stopped_; }

 private:
  sim::Kernel* kernel_ = nullptr;
  bool stopped_ = false;
};

std::string helpFooter() {
  return std::string(sim::faultSyntaxHelp()) + "\n" + tools::exitStatusHelp();
}

// Opens the --disc image, refusing anything the stress loop could not read to its end: the file is
// checked (type, readability, without blocking on a FIFO) before the disc backend opens it.
std::unique_ptr<sim::Disc> openImage(const std::string& path, std::string& error) {
  tools::InputRules rules;
  rules.label = "disc image";
  rules.option = "--disc";
  rules.expected = "a regular file or block device";
  rules.blockDevice = true;
  if (!tools::InputFile::open(path, rules, error)) return nullptr;
  const std::string name = "disc image \"" + path + "\"";
  std::unique_ptr<sim::ImageDisc> image = sim::ImageDisc::open(path, error);
  if (!image) return nullptr;
  if (image->size() < sim::kTestDiscSize) {
    char sizes[128];
    std::snprintf(sizes, sizeof sizes, ": too small, %" PRIu64 " bytes (the test disc needs at least %" PRIu64 ")",
                  static_cast<std::uint64_t>(image->size()), static_cast<std::uint64_t>(sim::kTestDiscSize));
    error = name + sizes;
    return nullptr;
  }
  return image;
}

// Loads the --target image once the file is checked: a directory, FIFO or device never reaches the
// ELF reader, and neither does a file larger than any image.
std::unique_ptr<tools::TargetRunner> openTarget(const std::string& path, std::string& error) {
  tools::InputRules rules;
  rules.label = "--target image";
  rules.option = "--target";
  rules.expected = "a regular file";
  rules.maxSize = kMaxTargetImageBytes;
  if (!tools::InputFile::open(path, rules, error)) return nullptr;
  return tools::loadTarget(path, error);
}

// Writes the expanded plan to `path`. A plan that could not be written whole is not left behind as
// a regular file (a FIFO or device named as the output is left alone).
bool writePlan(const std::string& path, const sim::FaultPlan& plan, std::string& error) {
  const std::string name = "--plan-out \"" + path + "\": ";
  if (path.empty()) {
    error = "--plan-out: the file name is empty";
    return false;
  }
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) {
    error = name + std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
  bool written = true;
  sim::describeExpanded(plan, [&](const std::string& rule) {
    written = written && std::fprintf(file, "%s\n", rule.c_str()) >= 0;
  });
  errno = 0;
  written = written && std::fflush(file) == 0 && !std::ferror(file);
  const int reason = errno != 0 ? errno : EIO;
  written = std::fclose(file) == 0 && written;
  if (!written) {
    if (regular) ::unlink(path.c_str());
    error = name + "could not be written: " + std::strerror(reason);
    return false;
  }
  return true;
}

// Whether --enumerate-faults was given an empty case ID (an unset variable), which names no case and
// is refused rather than taken for every case. The parser gives "--enumerate-faults=" and
// "--enumerate-faults ''" as the bare option, so the words themselves tell.
bool emptyCaseId(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--enumerate-faults=" || (word == "--enumerate-faults" && i + 1 < argc && argv[i + 1][0] == '\0')) {
      return true;
    }
  }
  return false;
}

// Reads the command line into options and plan; an exit status when the program is to end here
// (--help, or bad usage already reported).
std::optional<int> parseCommandLine(int argc, char** argv, Options& options, sim::FaultPlan& plan) {
  CLI::App app{"Runs the VARN raw-read stress test on a simulated kernel and disc drive and prints its debug\n"
               "console output on standard output. By default: the built-in test disc, virtual time, the\n"
               "full run of 100000 iterations, the host build of the tool. Every run ends with one summary\n"
               "line on standard error: how it ended, iterations done, the first failing iteration, virtual\n"
               "and wall time (with a fault plan, the line before it counts what each rule did).",
               "varn-sim"};
  char discHelp[160];
  std::snprintf(discHelp, sizeof discHelp,
                "Read this disc image file or block device instead of the built-in test disc (at least 0x%" PRIX64
                " bytes)",
                sim::kTestDiscSize);
  app.add_option("--disc", options.disc, discHelp)->type_name("FILE");
  app.add_flag("--realtime", options.realtime, "Let the tool's pauses take real time");
  app.add_option("--stop-after", options.stopAfter,
                 "End the run once N iterations are complete (0: right after the set-up)")
      ->type_name("N")
      ->transform(tools::unsignedNumber())
      ->check(CLI::Range(std::uint32_t{0}, kIterations));
  app.add_option("--fault", options.faults, "Add a rule to the drive's and kernel's fault plan (syntax below)")
      ->type_name("RULE");
  app.add_option("--target", options.target,
                 "Run this big-endian ARM image of the tool in the emulated CPU; \"default\": the image\n"
                 "installed with varn-sim (PREFIX/share/varn/stress_raw_read.elf)")
      ->transform([](const std::string& value) {
        std::string image, error;
        if (!tools::targetImage(value, image, error)) throw CLI::ValidationError("--target " + value, error);
        return image;
      })
      ->type_name("IMAGE");
  // An empty name (an unset variable) is refused rather than taken for no report.
  const CLI::Validator named([](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, "");
  app.add_option("--json", options.json, "Write varn-log's JSON report of this run's console text")->type_name("FILE")->check(named);
  app.add_option("--html", options.html, "Write varn-log's HTML page of this run's console text")->type_name("FILE")->check(named);
  app.add_option("--enumerate-faults", options.enumerate,
               "Fault each kernel call and drive command of a short run in turn (the set-up and\n"
               "--stop-after N iterations, default 2) and print how each run came out; =ID: one case")
      ->expected(0, 1)
      ->type_name("[=ID]");
  app.add_option("--progress", options.progress,
                 "The progress line on standard error: auto (when it is a terminal), always, never")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("--quiet", options.quiet,
               "Leave the tool's console text out: standard output gets the summary line alone");
  app.add_option("--plan-out", options.planOut,
                 "Write the fault plan to FILE before the run, one rule per line, the random mode's\n"
                 "faults written out as the concrete rules it draws")
      ->type_name("FILE");
  app.add_flag("--dry-run", options.dryRun,
               "Print the fault plan (as --plan-out writes it) on standard output and end without running");
  app.footer(helpFooter());
  app.set_version_flag("--version", tools::versionLine("varn-sim"), "Print the version and exit");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  if (emptyCaseId(argc, argv)) return usageError("--enumerate-faults: the case ID is empty");

  for (const std::string& rule : options.faults) {
    std::string error;
    if (!sim::parseFaultRule(rule, plan, error)) {
      return error.find("--help") == std::string::npos ? usageError(error) : plainUsageError(error);
    }
  }
  return std::nullopt;
}

} // namespace

namespace {

int runFrontEnd(int argc, char** argv) {
  Options options;
  sim::FaultPlan plan;
  if (const std::optional<int> status = parseCommandLine(argc, argv, options, plan)) return *status;
  const std::string clash = report::reportClash(
      {{options.json, "--json"}, {options.html, "--html"}, {options.planOut.value_or(""), "--plan-out"}},
      {{options.disc.value_or(""), "the --disc image"},
       {options.target.value_or(""), "the --target image"},
       report::standardOutputFile()});
  if (!clash.empty()) return plainUsageError(clash);

  // An empty name (an unset variable) is refused: running the built-in disc or the host build
  // instead would report a run of something that was not asked for.
  std::unique_ptr<sim::Disc> disc;
  if (!options.disc) {
    disc = std::make_unique<sim::PatternDisc>();
  } else {
    std::string error;
    disc = openImage(*options.disc, error);
    if (!disc) return plainUsageError(error);
  }

  std::unique_ptr<tools::TargetRunner> target;
  if (options.target) {
    std::string error;
    target = openTarget(*options.target, error);
    if (!target) return plainUsageError(error);
  }

  if (options.enumerate && (!options.json.empty() || !options.html.empty())) {
    return usageError("--json and --html report one run: not with --enumerate-faults");
  }
  for (const auto& [path, label] : {std::pair{options.json, "--json"}, std::pair{options.html, "--html"}}) {
    std::string error;
    if (!path.empty() && !report::reportPathUsable(path, label, error)) return plainUsageError(error);
  }
  // The reports check the console text as it comes out, with the same code as varn-log. A host run
  // numbers its iterations as this build of the tool does; an image is taken for the product's.
  report::CheckerOptions checkOptions;
  if (!target) {
    checkOptions.firstIteration = static_cast<std::uint32_t>(dvd::firstIteration);
    checkOptions.iterations = static_cast<std::uint32_t>(dvd::iterationCount);
  }
  report::LiveReport liveReport("varn-sim output", options.json, options.html, checkOptions);
  ReportObserver reportObserver(liveReport);

  if (options.enumerate) {
    if (!options.faults.empty() || options.disc || options.realtime) {
      return usageError("--enumerate-faults makes its own faults on the built-in disc: no --fault, --disc or --realtime");
    }
    tools::EnumerationSpec spec;
    spec.stopAfter = options.stopAfter.value_or(2);
    spec.entry = &dvd::main;
    spec.image = options.target.value_or("");
    spec.loadImage = &openTarget;
    spec.only = *options.enumerate;
    spec.check = checkOptions;
    return tools::runEnumeration(spec);
  }

  for (const std::string& warning : sim::unreachableRules(plan, options.stopAfter)) {
    std::fprintf(stderr, "varn-sim: warning: fault rule %s\n", warning.c_str());
  }
  if (const std::optional<sim::RandomMode>& random = plan.drive.random) {
    // "random:SEED:RATE:ITERS": the rate as the rule writes it.
    const std::string rule = sim::describe(*random);
    const std::size_t rate = rule.find(':', 7) + 1;
    std::fprintf(stderr, "varn-sim: random faults, seed %" PRIu64 ", rate %s, iterations 0 to %" PRIu32 "; replay: --fault %s\n",
                 random->seed, rule.substr(rate, rule.rfind(':') - rate).c_str(), random->iterations - 1, rule.c_str());
  }
  std::fflush(stderr);
  if (options.planOut) {
    std::string error;
    if (!writePlan(*options.planOut, plan, error)) return plainUsageError(error);
  }
  if (options.dryRun) {
    bool written = true;
    sim::describeExpanded(plan, [&written](const std::string& rule) {
      written = std::fprintf(stdout, "%s\n", rule.c_str()) >= 0 && written;
    });
    errno = 0;
    if (!written || std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
      return tools::kExitOutputLost;
    }
    return tools::kExitPassed;
  }

  const bool stderrTerminal = ::isatty(STDERR_FILENO) != 0;
  const bool stdoutTerminal = ::isatty(STDOUT_FILENO) != 0;
  std::unique_ptr<tools::ProgressLine> progress;
  if (options.progress == "always" || (options.progress == "auto" && stderrTerminal)) {
    // Console text on the same terminal takes the line away first; quiet leaves no such text.
    progress = std::make_unique<tools::ProgressLine>(stderr, options.stopAfter.value_or(kIterations),
                                                     !options.quiet && stdoutTerminal && stderrTerminal);
  }
  ProgressObserver progressObserver(progress.get());
  SignalStop signalStop;

  tools::ConsoleOut out(stdout, progress.get(), options.quiet);
  tools::ConsoleWatch watch([&out](const std::string& text) { out.write(text); });

  sim::RunSpec spec;
  spec.disc = disc.get();
  spec.plan = plan;
  spec.stopAfter = options.stopAfter;
  spec.realtime = options.realtime;
  spec.keepConsole = false;  // a full run prints tens of megabytes
  spec.sink = [&watch](const std::string& text) { watch(text); };
  if (progress) spec.observers.push_back(&progressObserver);
  spec.observers.push_back(&signalStop);
  if (liveReport.wanted()) spec.observers.push_back(&reportObserver);
  spec.image = target.get();
  spec.entry = &dvd::main;
  sim::Run run(std::move(spec));
  signalStop.attach(&run.kernel());

  const auto started = std::chrono::steady_clock::now();
  // A stop signal also ends the real-time pause under way, so the stop does not wait for it.
  tools::catchStopSignals(&sim::interruptRealtimePauses);
  const sim::RunResult result = run.run();
  const double wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress) progress->clear();
  // An interrupted transcript ends at its last whole line; a finished one as the tool left it.
  const int signal = signalStop.stopped() ? tools::stopSignal() : 0;
  if (signal != 0) {
    out.abandon();
  } else {
    out.finish();
  }

  // The reports do not change the exit status; a report that could not be written is said so.
  std::string reportError;
  if (liveReport.wanted() && !liveReport.finish(reportError)) std::fprintf(stderr, "varn-sim: %s\n", reportError.c_str());

  if (signal == 0) {
    const std::string report = tools::endReport(run.kernel(), watch.verdict());
    // On a shared terminal the report starts its own line even after text without a line end.
    if (!report.empty()) {
      std::fprintf(stderr, "%svarn-sim: %s\n", stdoutTerminal && stderrTerminal && out.midLine() ? "\n" : "",
                   report.c_str());
    }
  }

  // A verdict whose console text never reached standard output must not pass for a clean run.
  int outputError = out.error();
  errno = 0;
  if (outputError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) outputError = errno != 0 ? errno : EIO;
  int status = signal != 0 ? tools::signalExitStatus(signal) : tools::exitStatus(result.end, watch.verdict());
  if (outputError != 0) {
    std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(outputError));
    if (signal == 0) status = tools::kExitOutputLost;
  }

  const std::vector<sim::FaultFired> fired = sim::firedCounts(
      plan, run.drive().stats().ruleFired, run.drive().stats().randomFired, run.kernel().faultCounts());
  if (!fired.empty()) {
    std::string line = "varn-sim: fault rules fired:";
    for (std::size_t i = 0; i < fired.size(); ++i) {
      line += (i == 0 ? " " : ", ") + fired[i].rule + " " + std::to_string(fired[i].times) +
              (fired[i].times == 1 ? " time" : " times");
    }
    std::fprintf(stderr, "%s\n", line.c_str());
  }

  tools::RunSummary summary;
  summary.status = status;
  summary.signal = signal;
  summary.iteration = result.iteration;
  summary.iterationsDone = result.iterationsDone;
  summary.virtualUs = result.virtualUs;
  summary.wallSeconds = wallSeconds;
  if (watch.verdict() == tools::Verdict::Failed && result.iteration >= 0) {
    sim::LoopSections sections;
    sim::Section section;
    for (std::int64_t i = 0; i <= result.iteration; ++i) section = sections.next();
    summary.firstFailure = tools::IterationSection{static_cast<std::uint32_t>(result.iteration), section.offset,
                                                   section.size};
  }
  if (options.quiet && outputError == 0) {
    // Standard output holds the summary alone. One that could not be written there is lost output,
    // and goes to standard error instead.
    errno = 0;
    if (std::fputs((tools::summaryLine(summary) + "\n").c_str(), stdout) >= 0 && std::fflush(stdout) == 0) return status;
    std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    if (signal == 0) status = summary.status = tools::kExitOutputLost;
  }
  std::fprintf(stderr, "%s\n", tools::summaryLine(summary).c_str());
  return status;
}

} // namespace

int main(int argc, char** argv) {
  // Nothing the libraries throw (memory exhausted, a stream failure) may end the program with an
  // abort: it is one line, and the status of an input the program could not take.
  try {
    return runFrontEnd(argc, argv);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "varn-sim: %s\n", e.what());
  } catch (...) {
    std::fflush(stdout);
    std::fprintf(stderr, "varn-sim: an unexpected error ended the program\n");
  }
  return tools::kExitUsage;
}
