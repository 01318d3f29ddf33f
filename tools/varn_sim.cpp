// tools/varn_sim.cpp - varn-sim: runs the read-stress tool on the simulated kernel and drive and
// streams its console output to standard output.
#include <unistd.h> // isatty, read

#include <chrono>
#include <csignal> // SIGPIPE
#include <cerrno>
#include <cinttypes> // PRIu64
#include <cstring>   // strerror
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "app/stress_raw_read.h" // dvd::main
#include "sim/defect_disc.h"     // --defects: a mapfile's bad areas served by the disc
#include "sim/drive.h"
#include "sim/drive_timing.h"
#include "sim/fault_plan.h"
#include "sim/loop.h" // LoopSections, kLoopIterations
#include "sim/pattern.h" // kTestDiscSize
#include "sim/run.h"
#include "report/atomic_file.h" // writeFileAtomically
#include "report/live_report.h"
#include "sim/scheduler.h" // interruptRealtimePauses
#include "tools/console_out.h"
#include "tools/console_stamps.h"
#include "tools/console_watch.h"
#include "tools/fault_enumeration.h"
#include "tools/fleet_campaign.h" // --campaign, --shard, --jsonl
#include "tools/front_end.h"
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
// Far above any ddrescue mapfile (a line per area), so a device that never ends is refused.
constexpr std::uint64_t kMaxDefectMapBytes = std::uint64_t{256} << 20;

struct Options {
  std::optional<std::string> disc;
  std::optional<std::string> defects;   // --defects MAPFILE
  sim::DefectKinds defectKinds;         // --defect-kind, each status's behaviour
  bool defectKindGiven = false;
  bool realtime = false;
  std::optional<std::uint32_t> stopAfter;
  std::vector<std::string> faults;
  std::optional<std::string> target;
  std::string engine = "unicorn";  // --engine: the emulator that runs --target
  std::string progress = "auto";
  bool quiet = false;
  std::optional<std::string> planOut;
  bool dryRun = false;
  std::string json, html; // report files of this run, from its console text
  std::optional<std::string> enumerate;  // --enumerate-faults[=ID]
  std::optional<std::string> campaign;   // --campaign random:FIRST-LAST
  std::optional<std::string> shard;      // --shard K/N
  std::string jsonl;                     // the rows of either, appended as JSON lines
  tools::Shard shardOf;
  tools::SeedRange seeds;
  // The drive's speed model and the stamps of the console lines.
  std::optional<std::string> driveSpeed, seek, commandTime, digestRate, drawRate;
  std::optional<std::string> timestamps, startTime;
  sim::DriveTiming timing;
  std::optional<tools::StampForm> stampForm;
  std::int64_t startUnixUs = 0;
};

// Feeds the run's console text, batch by batch as it goes out, to the run's reports.
class ReportObserver final : public sim::RunObserver {
 public:
  explicit ReportObserver(report::LiveReport& report) : report_(report) {}
  void console(const std::string& text) override { report_.feed(text); }

 private:
  report::LiveReport& report_;
};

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
  if (!tools::InputFile::open(path, tools::discImageRules(), error)) return nullptr;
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
std::unique_ptr<tools::TargetRunner> openTarget(const std::string& path, tools::Engine engine, std::string& error) {
  tools::InputRules rules;
  rules.label = "--target image";
  rules.option = "--target";
  rules.expected = "a regular file";
  rules.maxSize = kMaxTargetImageBytes;
  if (!tools::InputFile::open(path, rules, error)) return nullptr;
  return tools::loadTargetOn(path, engine, error);
}

// Writes the expanded plan to `path`, whole or not at all (a FIFO or device is written in place).
bool writePlan(const std::string& path, const sim::FaultPlan& plan, std::string& error) {
  const bool written = report::writeFileAtomically(
      path, [&plan](std::ostream& out) { sim::describeExpanded(plan, [&out](const std::string& rule) { out << rule << '\n'; }); },
      error);
  if (written) return true;
  const std::string prefix = "report file \"" + path + "\": ";
  if (error.rfind(prefix, 0) == 0) error.erase(0, prefix.size());
  error = "--plan-out \"" + path + "\": could not be written: " + error;
  return false;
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

// The speed model's and the stamps' options into their values; a status when one is bad.
std::optional<int> readTiming(const tools::FrontEnd& fe, Options& options) {
  std::string error;
  sim::DriveTiming& t = options.timing;
  if (options.driveSpeed && !sim::parseDriveSpeed(*options.driveSpeed, t, error)) return fe.usageError("--drive-speed: " + error);
  if (options.seek && !sim::parseSeek(*options.seek, t, error)) return fe.usageError("--seek: " + error);
  if (options.commandTime && !sim::parseMicroseconds(*options.commandTime, t.commandUs, error)) {
    return fe.usageError("--command-time: " + error);
  }
  if (options.digestRate && !sim::parseRate(*options.digestRate, t.digestRate, error)) {
    return fe.usageError("--digest-rate: " + error);
  }
  if (options.drawRate && !sim::parseRate(*options.drawRate, t.drawRate, error)) {
    return fe.usageError("--draw-rate: " + error);
  }
  if (options.timestamps) {
    options.stampForm = tools::stampFormNamed(*options.timestamps);
    if (!options.stampForm) {
      return fe.usageError("--timestamps: unknown form \"" + *options.timestamps + "\" (" + tools::stampFormNames() + ")");
    }
  }
  if (options.startTime && !options.timestamps) return fe.usageError("--start-time dates the stamps: give --timestamps too");
  if (options.startTime && options.realtime) {
    return fe.usageError("--start-time dates the virtual clock: with --realtime the stamps are the real time");
  }
  if (!tools::parseStartTime(options.startTime.value_or(tools::kDefaultStartTime), options.startUnixUs, error)) {
    return fe.usageError("--start-time: " + error);
  }
  return std::nullopt;
}

// Reads the command line into options and plan; an exit status when the program is to end here
// (--help, or bad usage already reported).
std::optional<int> parseCommandLine(const tools::FrontEnd& fe, int argc, char** argv, Options& options,
                                    sim::FaultPlan& plan) {
  CLI::App app{"Runs the VARN raw-read stress test on a simulated kernel and disc drive. By default: the\n"
               "built-in test disc, virtual time, the full run of 100000 iterations, the host build of the\n"
               "tool. Standard output is the tool's debug console text; every run, in every mode, ends with\n"
               "one summary line on standard error: how it ended, iterations done, the first failing\n"
               "iteration (the tool's offset and the disc bytes), virtual and wall time (with a fault plan,\n"
               "the line before it counts what each rule did).",
               "varn-sim"};
  char discHelp[160];
  std::snprintf(discHelp, sizeof discHelp,
                "Read this disc image file or block device instead of the built-in test disc (at least 0x%" PRIX64
                " bytes)",
                sim::kTestDiscSize);
  app.add_option("--disc", options.disc, discHelp)->type_name("FILE");
  app.add_option("--defects", options.defects,
                 "Serve the -, * and / areas of this GNU ddrescue mapfile as defects of the disc: a read\n"
                 "touching one fails (or returns wrong bytes, see --defect-kind); + and ? areas are good")
      ->type_name("MAPFILE");
  std::vector<std::string> defectKinds;
  app.add_option("--defect-kind", defectKinds,
                 "What the --defects areas of one status (-, * or /; none: all) do: error (every read\n"
                 "touching one fails; the default), wrong (its bytes read inverted), flaky:P[:SEED] (a read\n"
                 "fails with probability P, 0 < P <= 1, drawn from SEED, 0 by default); repeatable")
      ->type_name("[STATUS=]KIND");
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
                 "installed with varn-sim (PREFIX/lib/varn/stress_raw_read.elf)")
      ->transform([](const std::string& value) {
        std::string image, error;
        if (!tools::targetImage(value, image, error)) throw CLI::ValidationError("--target " + value, error);
        return image;
      })
      ->type_name("IMAGE");
  app.add_option("--engine", options.engine,
                 "The emulator of --target: unicorn (the default; every check) or qemu (Debian's qemu-armeb,\n"
                 "about 20 times faster; a few of unicorn's checks stay unicorn's, see the README)")
      ->check(CLI::IsMember({"unicorn", "qemu"}))
      ->type_name("NAME");
  // An empty name (an unset variable) is refused rather than taken for no report.
  const CLI::Validator named([](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, "");
  app.add_option("--json", options.json, "Write varn-log's JSON report of this run's console text")->type_name("FILE")->check(named);
  app.add_option("--html", options.html, "Write varn-log's HTML page of this run's console text")->type_name("FILE")->check(named);
  app.add_option("--enumerate-faults", options.enumerate,
               "Fault each kernel call and drive command of a short run in turn (the set-up and\n"
               "--stop-after N iterations, default 2) and print how each run came out; =ID: one case")
      ->expected(0, 1)
      ->type_name("[=ID]");
  app.add_option("--campaign", options.campaign,
                 "Run one short run (--stop-after N, default 2) for each seed FIRST to LAST with the random\n"
                 "fault mode of that seed (and RATE, ITERS as random:SEED:RATE:ITERS takes them), each in its\n"
                 "own process, and print how each came out")
      ->type_name("random:FIRST-LAST[:RATE[:ITERS]]");
  app.add_option("--shard", options.shard,
                 "Make only shard K of N of --enumerate-faults or --campaign: the cases (seeds) whose place\n"
                 "in the whole run, counted from 0, is K-1 mod N; varn-log merge joins the shards' --jsonl files")
      ->type_name("K/N");
  app.add_option("--jsonl", options.jsonl,
                 "With --enumerate-faults or --campaign: append each run's row and a last row of counts to\n"
                 "FILE as JSON lines, in one write (the file is created if missing)")
      ->type_name("FILE")
      ->check(named);
  app.add_option("--progress", options.progress,
                 "The progress line on standard error: auto (when it is a terminal), always, never")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  app.add_flag("-q,--quiet", options.quiet,
               "Leave the tool's console text out: standard output stays empty, the summary line still\n"
               "goes to standard error");
  app.add_option("--plan-out", options.planOut,
                 "Write the fault plan to FILE before the run, one rule per line, the random mode's\n"
                 "faults written out as the concrete rules it draws")
      ->type_name("FILE");
  app.add_option("--drive-speed", options.driveSpeed,
                 "Give the drive's transfers a time: clv:RATE (constant linear velocity, one rate) or\n"
                 "cav:INNER,OUTER (constant angular velocity: INNER at the disc's first byte rising with\n"
                 "the radius to OUTER at its last), in bytes per second with an optional k, M or G")
      ->type_name("MODEL");
  app.add_option("--seek", options.seek,
                 "A read that does not continue the last one seeks: SETTLE microseconds plus a term in the\n"
                 "square root of the distance that makes FULL (default SETTLE) across the whole disc")
      ->type_name("SETTLE[,FULL]");
  app.add_option("--command-time", options.commandTime,
                 "Every drive command's fixed time in microseconds (default 200)")
      ->type_name("US");
  app.add_option("--digest-rate", options.digestRate,
                 "The device's MD5 rate in bytes per second: each raw read's bytes take their time once\n"
                 "received, and the section's pattern bytes after \"Generating random sequence\" (default:\n"
                 "no time)")
      ->type_name("RATE");
  app.add_option("--draw-rate", options.drawRate,
                 "The device's pattern generator in words per second: the fast-forward after \"Running RNG\n"
                 "forward.\" and the section's words after \"Generating random sequence\" take their time\n"
                 "(with the section's MD5 at --digest-rate; default: no time)")
      ->type_name("RATE");
  app.add_option("--timestamps", options.timestamps,
                 "Write each console line with a stamp of the time it was written at, virtual (or real,\n"
                 "with --realtime), in a capture program's form: tio, minicom, iso, ts, ts-s, grabserial")
      ->type_name("FORM");
  app.add_option("--start-time", options.startTime,
                 "The date and time (UTC) the virtual clock starts at, for the stamps:\n"
                 "YYYY-MM-DDThh:mm:ss[.ffffff] (default 2026-12-24T10:00:00)")
      ->type_name("TIME");
  app.add_flag("--dry-run", options.dryRun,
               "Print the fault plan (as --plan-out writes it) on standard output and end without running");
  app.footer(helpFooter());
  app.set_version_flag("-V,--version", tools::versionLine("varn-sim"), "Print the version and exit");
  if (const std::optional<int> status = fe.parse(app, argc, argv)) return status;
  if (emptyCaseId(argc, argv)) return fe.usageError("--enumerate-faults: the case ID is empty");
  for (const std::string& kind : defectKinds) {
    std::string error;
    if (!sim::parseDefectKind(kind, options.defectKinds, error)) return fe.usageError("--defect-kind " + error);
  }
  options.defectKindGiven = !defectKinds.empty();
  if (options.defectKindGiven && !options.defects) return fe.usageError("--defect-kind needs --defects MAPFILE");
  std::string bad;
  if (options.campaign && !tools::parseCampaign(*options.campaign, options.seeds, bad)) return fe.usageError(bad);
  if (options.shard && !tools::parseShard(*options.shard, options.shardOf, bad)) return fe.usageError(bad);
  if (const std::optional<int> status = readTiming(fe, options)) return status;
  for (const std::string& rule : options.faults) {
    std::string error;
    if (!sim::parseFaultRule(rule, plan, error)) {
      return error.find("--help") == std::string::npos ? fe.usageError(error) : fe.inputError(error);
    }
  }
  // A slow zone multiplies the transfer's time, which only a speed model gives.
  for (const sim::FaultRule& rule : plan.drive.rules) {
    if (rule.action == sim::FaultRule::Action::Slow && options.timing.speed == sim::DriveTiming::Speed::None) {
      return fe.usageError("fault rule \"" + sim::describe(rule) + "\": a slow zone slows the transfer, which takes no "
                           "time without --drive-speed");
    }
  }
  return std::nullopt;
}

// What the run reads: the disc and, with --target, the image loaded.
struct Inputs {
  std::unique_ptr<sim::Disc> disc;
  sim::DefectDisc* defects = nullptr;  // the disc itself when --defects decorates it
  std::unique_ptr<tools::TargetRunner> target;
};

// Reads and parses the --defects mapfile, then puts its defects over the disc: false with the line
// naming the file and, for a bad map, the line at fault.
bool addDefects(const tools::FrontEnd& fe, const std::string& path, const sim::DefectKinds& kinds, Inputs& in,
                std::string& error) {
  tools::InputRules rules;
  rules.label = "--defects mapfile";
  rules.option = "--defects";
  rules.expected = "a regular file";
  rules.maxSize = kMaxDefectMapBytes;
  std::optional<tools::InputFile> file = tools::InputFile::open(path, rules, error);
  if (!file) return false;
  std::string text;
  char block[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file->fd(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "--defects mapfile \"" + path + "\": " + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    text.append(block, static_cast<std::size_t>(n));
  }
  sim::DefectMap map;
  if (!sim::parseDefectMap(text, map, error)) {
    error = "--defects mapfile \"" + path + "\": " + error;
    return false;
  }
  auto disc = std::make_unique<sim::DefectDisc>(std::move(in.disc), map, kinds);
  if (disc->defectCount() == 0) fe.say("warning: --defects mapfile \"" + path + "\" marks no area -, * or /: the disc has no defects");
  if (const std::size_t past = disc->defectsPastEnd(); past > 0) {
    fe.say("warning: --defects mapfile \"" + path + "\": " + std::to_string(past) +
           (past == 1 ? " defect lies" : " defects lie") + " past the disc's end and cannot be read");
  }
  in.defects = disc.get();
  in.disc = std::move(disc);
  return true;
}

// Every file argument, before anything is read or written. An empty name (an unset variable) is
// refused: running the built-in disc or the host build instead would report a run of something
// that was not asked for.
std::optional<int> checkInputs(const tools::FrontEnd& fe, const Options& options, Inputs& in) {
  if (options.planOut && options.planOut->empty()) return fe.inputError("--plan-out: the file name is empty");
  if (const std::optional<int> status = fe.checkOutputs(
          {{options.json, "--json"}, {options.html, "--html"}, {options.planOut.value_or(""), "--plan-out"},
           {options.jsonl, "--jsonl"}},
          {{options.disc.value_or(""), "the --disc image"}, {options.target.value_or(""), "the --target image"},
           {options.defects.value_or(""), "the --defects mapfile"}},
          false)) {
    return status;
  }
  std::string error;
  if (!options.disc) {
    in.disc = std::make_unique<sim::PatternDisc>();
  } else if (in.disc = openImage(*options.disc, error); !in.disc) {
    return fe.inputError(error);
  }
  if (options.enumerate && options.defects) {
    return fe.usageError("--enumerate-faults makes its own faults on the built-in disc: no --defects");
  }
  if (options.defects && !addDefects(fe, *options.defects, options.defectKinds, in, error)) return fe.inputError(error);
  if (options.engine != "unicorn" && !options.target) {
    return fe.usageError("--engine chooses the emulator of --target: give --target too");
  }
  const tools::Engine engine = tools::engineNamed(options.engine).value_or(tools::Engine::Unicorn);
  if (options.target && !(in.target = openTarget(*options.target, engine, error))) return fe.inputError(error);
  if (options.enumerate && (!options.json.empty() || !options.html.empty())) {
    return fe.usageError("--json and --html report one run: not with --enumerate-faults");
  }
  if (options.enumerate && (!options.faults.empty() || options.disc || options.realtime)) {
    return fe.usageError("--enumerate-faults makes its own faults on the built-in disc: no --fault, --disc or --realtime");
  }
  if (options.campaign && options.enumerate) return fe.usageError("--campaign and --enumerate-faults are two campaigns: give one");
  if (options.campaign && (!options.json.empty() || !options.html.empty())) {
    return fe.usageError("--json and --html report one run: not with --campaign");
  }
  if (options.campaign && (!options.faults.empty() || options.disc || options.realtime || options.planOut || options.dryRun)) {
    return fe.usageError("--campaign draws each run's faults from its seed on the built-in disc: no --fault, --disc, "
                         "--realtime, --plan-out or --dry-run");
  }
  const bool campaign = options.campaign || (options.enumerate && options.enumerate->empty());
  if (options.shard && !campaign) return fe.usageError("--shard splits --enumerate-faults (every case) or --campaign: give one");
  if (!options.jsonl.empty() && !options.campaign && !options.enumerate) {
    return fe.usageError("--jsonl writes the rows of --enumerate-faults or --campaign: give one");
  }
  if (options.enumerate && (options.timing != sim::DriveTiming{} || options.timestamps)) {
    return fe.usageError("--enumerate-faults prints rows, not console text, with the drive's default times: "
                         "no --drive-speed, --seek, --command-time, --digest-rate, --draw-rate or --timestamps");
  }
  return std::nullopt;
}

// The reports check the console text as it comes out, with the same code as varn-log, against the
// iteration range the run's tool was built with: the host build's own, or the image's.
report::CheckerOptions checkerOptions(Inputs& in) {
  report::CheckerOptions check;
  check.firstIteration = static_cast<std::uint32_t>(dvd::firstIteration);
  check.iterations = static_cast<std::uint32_t>(dvd::iterationCount);
  if (in.target) {
    const std::optional<tools::LoopRange> range = tools::loopRange(*in.target);
    check.firstIteration = range ? range->firstIteration : 0;
    check.iterations = range ? range->iterations : sim::kLoopIterations;
  }
  return check;
}

// The fault enumeration in place of one run. It keeps the endings it has always had: a stop signal
// or a reader of its rows that goes away ends it at once.
int enumerateFaults(const Options& options, const report::CheckerOptions& check) {
  tools::releaseStopSignals();
  std::signal(SIGPIPE, SIG_DFL);
  tools::EnumerationSpec spec;
  spec.stopAfter = options.stopAfter.value_or(2);
  spec.entry = &dvd::main;
  spec.image = options.target.value_or("");
  const tools::Engine engine = tools::engineNamed(options.engine).value_or(tools::Engine::Unicorn);
  spec.loadImage = [engine](const std::string& path, std::string& error) { return openTarget(path, engine, error); };
  spec.only = *options.enumerate;
  spec.check = check;
  spec.shard = options.shardOf.index;
  spec.shards = options.shardOf.count;
  spec.rowsFile = options.jsonl;
  spec.tool = tools::versionLine("varn-sim");
  return tools::runEnumeration(spec);
}

// The random-plan campaign in place of one run, ended as the enumeration is.
int runCampaign(const Options& options, const report::CheckerOptions& check) {
  tools::releaseStopSignals();
  std::signal(SIGPIPE, SIG_DFL);
  tools::CampaignSpec spec;
  spec.seeds = options.seeds;
  spec.stopAfter = options.stopAfter.value_or(2);
  spec.shard = options.shardOf;
  spec.entry = &dvd::main;
  spec.image = options.target.value_or("");
  const tools::Engine engine = tools::engineNamed(options.engine).value_or(tools::Engine::Unicorn);
  spec.loadImage = [engine](const std::string& path, std::string& error) { return openTarget(path, engine, error); };
  spec.check = check;
  spec.pendingStop = &tools::stopSignal;
  spec.rowsFile = options.jsonl;
  spec.tool = tools::versionLine("varn-sim");
  return tools::runCampaignCommand(spec);
}

// What the run will do, on standard error before it: rules that cannot take effect, the random
// mode's seed and replay rule.
void announcePlan(const tools::FrontEnd& fe, const sim::FaultPlan& plan, std::optional<std::uint32_t> stopAfter) {
  for (const std::string& warning : sim::unreachableRules(plan, stopAfter)) fe.say("warning: fault rule " + warning);
  if (const std::optional<sim::RandomMode>& random = plan.drive.random) {
    // "random:SEED:RATE:ITERS": the rate as the rule writes it.
    const std::string rule = sim::describe(*random);
    const std::size_t rate = rule.find(':', 7) + 1;
    fe.say("random faults, seed " + std::to_string(random->seed) + ", rate " +
           rule.substr(rate, rule.rfind(':') - rate) + ", iterations 0 to " + std::to_string(random->iterations - 1) +
           "; replay: --fault " + rule);
  }
  std::fflush(stderr);
}

// --dry-run: the plan on standard output, no run.
int printPlan(const tools::FrontEnd& fe, const sim::FaultPlan& plan) {
  sim::describeExpanded(plan, [](const std::string& rule) { std::fprintf(stdout, "%s\n", rule.c_str()); });
  return fe.finish(tools::kExitPassed);
}

// How one run went, as the ending reports it.
struct Outcome {
  sim::RunResult result;
  report::Verdict verdict = report::Verdict::Incomplete;
  int signal = 0;          // the stop signal that ended the run, or 0
  int outputError = 0;     // errno of the first failed write of the console text, or 0
  double wallSeconds = 0;
  std::string endReport;   // the line explaining a run without a verdict, or ""
  bool midLine = false;    // the console text on a shared terminal ends inside a line
  std::vector<sim::FaultFired> fired;
  std::string defectLine;  // what --defects did, or ""
};

// Runs the tool once: the console text streamed to standard output a whole line at a time, the
// progress line, the reports fed, the stop signals heard.
Outcome runOnce(const Options& options, const sim::FaultPlan& plan, Inputs& in, report::LiveReport& liveReport) {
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
  ReportObserver reportObserver(liveReport);
  tools::ConsoleOut out(stdout, progress.get(), options.quiet);
  // Stamps go on standard output only: the verdict watch and the reports read the tool's text.
  std::optional<tools::ConsoleStamps> stamps;
  const auto wallStart = std::chrono::system_clock::now();
  if (options.stampForm) {
    const std::int64_t start =
        options.realtime
            ? std::chrono::duration_cast<std::chrono::microseconds>(wallStart.time_since_epoch()).count()
            : options.startUnixUs;
    stamps.emplace(*options.stampForm, start);
  }
  const sim::Run* running = nullptr;
  // The time the text was written at, since the run began: virtual, or by the host's clock.
  auto writtenUs = [&]() -> std::uint64_t {
    if (running == nullptr) return 0;
    if (!options.realtime) return running->consoleTimeUs();
    const std::int64_t us =
        running->consoleWallUs() - std::chrono::duration_cast<std::chrono::microseconds>(wallStart.time_since_epoch()).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
  };
  tools::ConsoleWatch watch([&](const std::string& text) { out.write(stamps ? stamps->apply(text, writtenUs()) : text); });

  sim::RunSpec spec;
  spec.disc = in.disc.get();
  spec.plan = plan;
  spec.stopAfter = options.stopAfter;
  spec.realtime = options.realtime;
  spec.timing = options.timing;
  spec.keepConsole = false;  // a full run prints tens of megabytes
  spec.sink = [&watch](const std::string& text) { watch(text); };
  if (progress) spec.observers.push_back(&progressObserver);
  spec.observers.push_back(&signalStop);
  if (liveReport.wanted()) spec.observers.push_back(&reportObserver);
  spec.image = in.target.get();
  spec.entry = &dvd::main;
  sim::Run run(std::move(spec));
  running = &run;
  signalStop.attach(&run.kernel());

  Outcome outcome;
  const auto started = std::chrono::steady_clock::now();
  outcome.result = run.run();
  outcome.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (progress) progress->clear();
  // An interrupted transcript ends at its last whole line; a finished one as the tool left it.
  outcome.signal = signalStop.stopped() ? tools::stopSignal() : 0;
  if (outcome.signal != 0) {
    out.abandon();
  } else {
    out.finish();
  }
  outcome.verdict = watch.verdict();
  outcome.outputError = out.error();
  if (outcome.outputError == 0) outcome.outputError = tools::FrontEnd::outputError();
  outcome.endReport = outcome.signal == 0 ? tools::endReport(run.kernel(), outcome.verdict) : std::string();
  outcome.midLine = stdoutTerminal && stderrTerminal && out.midLine();
  if (in.defects != nullptr) {
    const sim::DefectStats& d = in.defects->stats();
    outcome.defectLine = "defects: " + std::to_string(d.failedReads) + (d.failedReads == 1 ? " read" : " reads") +
                         " failed, " + std::to_string(d.wrongReads) + " returned wrong bytes, " +
                         std::to_string(d.flakyPassed) + " passed a flaky area";
  }
  outcome.fired = sim::firedCounts(plan, run.drive().stats().ruleFired, run.drive().stats().randomFired,
                                   run.kernel().faultCounts());
  return outcome;
}

// "fault rules fired: RULE N times, ..." for a run with a fault plan, or "".
std::string firedLine(const std::vector<sim::FaultFired>& fired) {
  if (fired.empty()) return {};
  std::string line = "fault rules fired:";
  for (std::size_t i = 0; i < fired.size(); ++i) {
    line += (i == 0 ? " " : ", ") + fired[i].rule + " " + std::to_string(fired[i].times) +
            (fired[i].times == 1 ? " time" : " times");
  }
  return line;
}

tools::RunSummary summaryOf(const Outcome& outcome, int status) {
  tools::RunSummary summary;
  summary.status = status;
  summary.signal = outcome.signal;
  summary.iteration = outcome.result.iteration;
  summary.iterationsDone = outcome.result.iterationsDone;
  summary.virtualUs = outcome.result.virtualUs;
  summary.wallSeconds = outcome.wallSeconds;
  if (outcome.verdict == report::Verdict::Failed && outcome.result.iteration >= 0) {
    // Drawn from the pattern generator: sectionOf would generate the whole test disc first.
    sim::LoopSections sections;
    for (std::int64_t i = 0; i <= outcome.result.iteration; ++i) summary.firstFailure = sections.next();
  }
  return summary;
}

// The ending of a run: the reports written (they do not change the exit status; one that could not
// be written is said so), the explanation of a run without a verdict, the fault counts, and the
// summary line. A verdict whose console text never reached standard output must not pass for a
// clean run.
int reportRun(const tools::FrontEnd& fe, const Outcome& outcome, report::LiveReport& liveReport) {
  std::string reportError;
  if (liveReport.wanted() && !liveReport.finish(reportError, outcome.signal != 0)) fe.say(reportError);
  // On a shared terminal the explanation starts its own line even after text without a line end.
  if (!outcome.endReport.empty()) std::fprintf(stderr, "%s%s: %s\n", outcome.midLine ? "\n" : "", fe.program(), outcome.endReport.c_str());

  int status = outcome.signal != 0 ? tools::signalExitStatus(outcome.signal)
                                   : tools::exitStatus(outcome.result.end, outcome.verdict);
  if (outcome.outputError != 0) {
    fe.sayOutputLost(outcome.outputError);
    if (outcome.signal == 0) status = tools::kExitOutputLost;
  }
  if (const std::string fired = firedLine(outcome.fired); !fired.empty()) fe.say(fired);
  if (!outcome.defectLine.empty()) fe.say(outcome.defectLine);

  // Standard output is the tool's console text alone: the summary goes to standard error in every
  // mode, --quiet included.
  const tools::RunSummary summary = summaryOf(outcome, status);
  std::fprintf(stderr, "%s\n", tools::summaryLine(summary).c_str());
  return status;
}

// The steps of varn-sim: parse, check the inputs, then the enumeration, the plan alone, or one run
// and its ending.
int simulate(const tools::FrontEnd& fe, int argc, char** argv) {
  report::CheckContext context;
  context.start = report::Clock::now();
  context.tool = tools::toolInfo("varn-sim");
  context.command.assign(argv, argv + argc);
  Options options;
  sim::FaultPlan plan;
  if (const std::optional<int> status = parseCommandLine(fe, argc, argv, options, plan)) return *status;
  Inputs inputs;
  if (const std::optional<int> status = checkInputs(fe, options, inputs)) return *status;
  if (options.enumerate) return enumerateFaults(options, checkerOptions(inputs));
  if (options.campaign) return runCampaign(options, checkerOptions(inputs));

  announcePlan(fe, plan, options.stopAfter);
  std::string error;
  if (options.planOut && !writePlan(*options.planOut, plan, error)) return fe.inputError(error);
  if (options.dryRun) return printPlan(fe, plan);

  report::LiveReport liveReport("varn-sim output", options.json, options.html, checkerOptions(inputs), context);
  const Outcome outcome = runOnce(options, plan, inputs, liveReport);
  return reportRun(fe, outcome, liveReport);
}

} // namespace

int main(int argc, char** argv) {
  // A stop signal also ends the real-time pause under way, so the stop does not wait for it.
  const tools::FrontEnd fe("varn-sim", &sim::interruptRealtimePauses);
  return fe.run([&] { return simulate(fe, argc, argv); });
}
