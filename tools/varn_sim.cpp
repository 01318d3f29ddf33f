// tools/varn_sim.cpp - varn-sim: runs the read-stress tool on the simulated kernel and drive and
// streams its console output to standard output.
#include <sys/stat.h>
#include <unistd.h> // isatty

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
#include "tools/console_watch.h"
#include "tools/fault_enumeration.h"
#include "tools/number_option.h"
#include "tools/progress.h"
#include "tools/run_outcome.h"
#include "tools/target_run.h"

namespace {

constexpr std::uint32_t kIterations = sim::kLoopIterations;

struct Options {
  std::string disc;
  bool realtime = false;
  std::optional<std::uint32_t> stopAfter;
  std::vector<std::string> faults;
  std::string target;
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

std::string helpFooter() {
  return std::string(sim::faultSyntaxHelp()) + "\n" + tools::exitStatusHelp();
}

// Opens the --disc image, refusing anything the stress loop could not read to its end.
std::unique_ptr<sim::Disc> openImage(const std::string& path, std::string& error) {
  const std::string name = "disc image \"" + path + "\"";
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    error = name + ": is a directory";
    return nullptr;
  }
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

// Reads the command line into options and plan; an exit status when the program is to end here
// (--help, or bad usage already reported).
std::optional<int> parseCommandLine(int argc, char** argv, Options& options, sim::FaultPlan& plan) {
  CLI::App app{"Runs the VARN raw-read stress test on a simulated kernel and disc drive and prints its debug\n"
               "console output on standard output. By default: the built-in test disc, virtual time, the\n"
               "full run of 100000 iterations, the host build of the tool.",
               "varn-sim"};
  app.add_option("--disc", options.disc, "Read this disc image file or block device instead of the built-in test disc")
      ->type_name("FILE");
  app.add_flag("--realtime", options.realtime, "Let the tool's pauses take real time");
  app.add_option("--stop-after", options.stopAfter,
                 "End the run once N iterations are complete (0: right after the set-up)")
      ->type_name("N")
      ->transform(tools::unsignedNumber())
      ->check(CLI::Range(std::uint32_t{0}, kIterations));
  app.add_option("--fault", options.faults, "Add a rule to the drive's and kernel's fault plan (syntax below)")
      ->type_name("RULE");
  app.add_option("--target", options.target, "Run this big-endian ARM image of the tool in the emulated CPU")
      ->type_name("IMAGE");
  app.add_option("--json", options.json, "Write varn-log's JSON report of this run's console text")->type_name("FILE");
  app.add_option("--html", options.html, "Write varn-log's HTML page of this run's console text")->type_name("FILE");
  app.add_flag("--enumerate-faults{}", options.enumerate,
               "Fault each kernel call and drive command of a short run in turn (the set-up and\n"
               "--stop-after N iterations, default 2) and print how each run came out; =ID: one case")
      ->type_name("[=ID]");
  app.footer(helpFooter());
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }

  for (const std::string& rule : options.faults) {
    std::string error;
    if (!sim::parseFaultRule(rule, plan, error)) {
      return error.find("--help") == std::string::npos ? usageError(error) : plainUsageError(error);
    }
  }
  return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
  Options options;
  sim::FaultPlan plan;
  if (const std::optional<int> status = parseCommandLine(argc, argv, options, plan)) return *status;
  const std::string clash = report::reportClash({{options.json, "--json"}, {options.html, "--html"}},
                                                {{options.disc, "the --disc image"}, {options.target, "the --target image"}});
  if (!clash.empty()) return plainUsageError(clash);

  std::unique_ptr<sim::Disc> disc;
  if (options.disc.empty()) {
    disc = std::make_unique<sim::PatternDisc>();
  } else {
    std::string error;
    disc = openImage(options.disc, error);
    if (!disc) return plainUsageError(error);
  }

  std::unique_ptr<tools::TargetRunner> target;
  if (!options.target.empty()) {
    std::string error;
    target = tools::loadTarget(options.target, error);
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
    if (!options.faults.empty() || !options.disc.empty() || options.realtime) {
      return usageError("--enumerate-faults makes its own faults on the built-in disc: no --fault, --disc or --realtime");
    }
    tools::EnumerationSpec spec;
    spec.stopAfter = options.stopAfter.value_or(2);
    spec.entry = &dvd::main;
    spec.image = options.target;
    spec.loadImage = &tools::loadTarget;
    spec.only = *options.enumerate;
    return tools::runEnumeration(spec);
  }

  if (plan.random) {
    std::fprintf(stderr, "varn-sim: random fault plan, seed %" PRIu64 "; the plan:\n%s", plan.random->seed,
                 sim::describe(plan).c_str());
    std::fflush(stderr);
  }

  std::unique_ptr<tools::ProgressLine> progress;
  if (::isatty(STDERR_FILENO)) {
    progress = std::make_unique<tools::ProgressLine>(stderr, options.stopAfter.value_or(kIterations),
                                                     ::isatty(STDOUT_FILENO) != 0);
  }
  ProgressObserver progressObserver(progress.get());

  int outputError = 0;  // the first failed write to standard output
  tools::ConsoleWatch watch([&](const std::string& text) {
    if (progress) progress->beforeOutput();
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno != 0 ? errno : EIO;
    if (progress) progress->afterOutput(text.back() == '\n');
  });

  sim::RunSpec spec;
  spec.disc = disc.get();
  spec.plan = std::move(plan);
  spec.stopAfter = options.stopAfter;
  spec.realtime = options.realtime;
  spec.keepConsole = false;  // a full run prints tens of megabytes
  spec.sink = [&watch](const std::string& text) { watch(text); };
  if (progress) spec.observers.push_back(&progressObserver);
  if (liveReport.wanted()) spec.observers.push_back(&reportObserver);
  spec.image = target.get();
  spec.entry = &dvd::main;
  sim::Run run(std::move(spec));
  const sim::RunResult result = run.run();
  if (progress) progress->clear();
  std::fflush(stdout);

  // The reports do not change the exit status; a report that could not be written is said so.
  std::string reportError;
  if (liveReport.wanted() && !liveReport.finish(reportError)) std::fprintf(stderr, "varn-sim: %s\n", reportError.c_str());

  const std::string report = tools::endReport(run.kernel(), watch.verdict());
  // On a shared terminal the report starts its own line even after text without a line end.
  const bool sameTerminal = ::isatty(STDOUT_FILENO) && ::isatty(STDERR_FILENO);
  if (!report.empty()) {
    std::fprintf(stderr, "%svarn-sim: %s\n", sameTerminal && watch.midLine() ? "\n" : "", report.c_str());
  }
  // A verdict whose console text never reached standard output must not pass for a clean run.
  if (outputError == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) outputError = errno != 0 ? errno : EIO;
  if (outputError != 0) {
    std::fprintf(stderr, "varn-sim: could not write standard output: %s\n", std::strerror(outputError));
    return tools::kExitOutputLost;
  }
  return tools::exitStatus(result.end, watch.verdict());
}
