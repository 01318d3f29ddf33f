// sim/run.cpp - one run of the tool in the simulated world, and the one mapping from the tool's
// calls to its stress iterations.
#include "sim/run.h"

#include <chrono> // the host's clock for real-time mode's console text
#include <cmath>  // std::llround
#include <cstdio> // std::sscanf: the iteration line's numbers

#include "app/dvd_command.h" // DI_CMD_RAW_READ
#include "sim/byte_order.h"  // loadBigWord
#include "sim/host_run.h"
#include "sim/pattern.h"
#include "sim/services.h" // commandArgument: the device controls
#include "sys/varn.h"     // the pauses' service numbers

namespace sim {

namespace {

// A device control (any service with a command) whose command is the raw read.
bool isRawRead(int service, const std::array<std::uint64_t, 8>& args) {
  const int command = commandArgument(service);
  return command >= 0 && static_cast<std::uint32_t>(args[static_cast<unsigned>(command)]) == dvd::DI_CMD_RAW_READ;
}

} // namespace

struct Run::Impl final : CallObserver {
  // The drive as the kernel sees it when the run must see its commands: holds the stop at the start
  // of an iteration, and shows the observers what the drive did. Otherwise the drive is registered
  // itself.
  struct Gate final : Device {
    explicit Gate(Impl& owner) : run(owner) {}
    std::int32_t control(Memory& memory, const ControlContext& context, std::uint32_t command, Addr input,
                         std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                         Completion& completion) override {
      if (run.holding && command == dvd::DI_CMD_RAW_READ) {
        // The stopping iteration's first read: the drive never serves it.
        completion = Completion{};
        completion.lost = true;
        run.stopAtIterationStart();
        return 0;
      }
      if (command == dvd::DI_CMD_RAW_READ) run.stressStarted = true;
      const std::int32_t result =
          run.drive.control(memory, context, command, input, inputLength, output, outputLength, async, completion);
      if (!run.spec.observers.empty()) {
        DriveEvent e;
        e.command = run.drive.last();
        e.async = async;
        e.completion = completion;
        e.timeUs = context.nowUs;
        for (RunObserver* o : run.spec.observers) o->driveCommand(e);
      }
      return result;
    }
    Impl& run;
  };

  static KernelConfig kernelConfig(const RunSpec& spec) {
    KernelConfig config;
    config.faults = spec.plan.kernel;
    config.record = spec.record;
    config.realtime = spec.realtime;
    return config;
  }

  explicit Impl(RunSpec s)
      : spec(std::move(s)),
        disc(spec.disc != nullptr ? *spec.disc : ownDisc()),
        drive(disc, spec.plan.drive),
        kernel(spec.image != nullptr ? spec.image->memory() : hostMemory, kernelConfig(spec)),
        gate(*this),
        holding(spec.stopAfter && *spec.stopAfter == 0) {
    drive.setTrace(spec.traceReads);
    drive.setTiming(spec.timing);
    drive.setKeepLast(!spec.observers.empty());  // what the observers' drive events carry

    const bool gated = spec.stopAfter || !spec.observers.empty();
    kernel.registerDevice(Drive::kPath, gated ? static_cast<Device*>(&gate) : &drive);
    drive.setIteration(0);
    kernel.setObserver(this);
    console.setKeep(spec.keepConsole);
    console.setSink([this](const std::string& text) { fromConsole(text); });
  }

  Disc& ownDisc() {
    patternDisc = std::make_unique<PatternDisc>();
    return *patternDisc;
  }

  // The iteration the tool is in (-1 before its first raw read).
  std::int64_t iteration() const {
    if (!stressStarted) return -1;
    return destroyedTimers > 0 ? static_cast<std::int64_t>(destroyedTimers) - 1 : 0;
  }
  std::uint32_t iterationsDone() const { return destroyedTimers > 0 ? destroyedTimers - 1 : 0; }

  // The common run (no observers, no call faults) follows the tool from the results alone.
  bool wantsBeforeCall() const override { return !spec.observers.empty() || !spec.callFaults.empty(); }
  // Without observers or a stop (which may hold text), the run needs only the pauses' ends and the
  // raw reads.
  bool wantsAfterCall(int service) const override {
    return !spec.observers.empty() || spec.stopAfter || service == varn::kDestroyTimer || isDeviceControl(service);
  }

  std::optional<std::int32_t> beforeCall(int service, const std::array<std::uint64_t, 8>& args) override {
    if (isRawRead(service, args)) stressStarted = true;
    callIteration = iteration();
    callTimeUs = kernel.nowUs();
    callFaulted = false;
    if (spec.callFaults.empty()) return std::nullopt;
    const std::uint64_t nth = callCounts[static_cast<unsigned>(service) % callCounts.size()]++;
    for (const CallFault& f : spec.callFaults) {
      if (f.service == service && f.nth == nth) {
        callFaulted = true;
        return f.result;
      }
    }
    return std::nullopt;
  }

  void afterCall(int service, const std::array<std::uint64_t, 8>& args, std::int32_t result) override {
    if (isRawRead(service, args)) stressStarted = true;  // also one the kernel refused
    // The raw reads and receives of an unobserved run that holds no text.
    if (!holding && spec.observers.empty() && service != varn::kDestroyTimer) return;
    followCall(service, args, result);
  }

  // The rest of afterCall, kept out of its quick path (every raw read passes there).
  [[gnu::noinline]] void followCall(int service, const std::array<std::uint64_t, 8>& args, std::int32_t result) {
    if (!spec.observers.empty()) {
      CallEvent e;
      e.service = service;
      e.args = args;
      e.result = result;
      e.timeUs = callTimeUs;
      e.iteration = callIteration;
      e.faulted = callFaulted;
      for (RunObserver* o : spec.observers) o->call(e);
    }
    if (service == varn::kDestroyTimer) {
      ++destroyedTimers;
      // A raw read is always in the stress stage: the drive's iteration follows the pauses alone.
      drive.setIteration(static_cast<std::int64_t>(iterationsDone()));
      for (RunObserver* o : spec.observers) o->progress(iterationsDone(), kernel.nowUs());
      // Iteration N - 1 is complete. What the tool does next decides: iteration N's first raw read
      // or the timer of its pause (an iteration that reads nothing) stops the run, anything else
      // (the verdict, the thread's end) lets it go on to the tool's own end. Until that next call
      // the text the tool prints is held.
      if (spec.stopAfter && destroyedTimers == *spec.stopAfter + 1) holding = true;
    } else if (service == varn::kCreateTimer && holding && destroyedTimers > *spec.stopAfter) {
      stopAtIterationStart();
    }
    release();
  }

  // The stop at the start of iteration N: the text it printed since its last call (its first line,
  // or all of an iteration that read nothing) is dropped, from what the console keeps as well.
  void stopAtIterationStart() {
    console.withdraw(held.size());
    held.clear();
    stressStarted = true;
    stopped = true;
    kernel.stop(RunEnd::Stopped, "stopped after " + std::to_string(*spec.stopAfter) + " iterations");
  }

  void fromConsole(const std::string& text) {
    // The time the thread spent since its last call has passed when it writes.
    kernel.settleBusy();
    if (chargesWork) followLines(text);
    const std::int64_t wall = spec.realtime ? wallNowUs() : 0;
    if (holding) {
      held.push_back({text, kernel.nowUs(), wall});
      return;
    }
    pass(text, kernel.nowUs(), wall);
  }
  static std::int64_t wallNowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  // The device's work that its progress lines announce, charged as each line is complete (the work
  // follows it, so the next text is written after it): the fast-forward after "Running RNG
  // forward.", the pattern's generation and digest after "Generating random sequence", both of the
  // section the iteration line named.
  void followLines(const std::string& text) {
    for (const char c : text) {
      if (c != '\n') {
        if (line.size() < kLongestFollowed) line += c;
        continue;
      }
      unsigned iteration = 0, size = 0, offset = 0;
      if (std::sscanf(line.c_str(), "Iteration %u: Reading %u bytes from offset %u", &iteration, &size, &offset) == 3) {
        sectionSize = size;
        sectionOffset = offset;
      } else if (line == "Running RNG forward.") {
        kernel.addBusy(workUs(spec.timing.drawUs(sectionOffset / 4)));
      } else if (line == "Generating random sequence") {
        kernel.addBusy(workUs(spec.timing.drawUs(sectionSize / 4) + spec.timing.digestUs(sectionSize)));
      }
      line.clear();
    }
  }
  // The work's time in whole microseconds, fractions carried over.
  std::uint64_t workUs(double us) {
    workExactUs += us;
    const auto total = static_cast<std::uint64_t>(std::llround(workExactUs));
    const std::uint64_t step = total > workWholeUs ? total - workWholeUs : 0;
    workWholeUs += step;
    return step;
  }

  void pass(const std::string& text, std::uint64_t writtenUs, std::int64_t wallUs) {
    consoleUs = writtenUs;
    consoleWallUs = wallUs;
    if (spec.sink) spec.sink(text);
    for (RunObserver* o : spec.observers) o->console(text);
  }
  // The text held since the last call is the tool's, unless the stop dropped it.
  void release() {
    if (held.empty() || stopped) return;
    for (const Held& h : held) pass(h.text, h.writtenUs, h.wallUs);
    held.clear();
  }

  RunSpec spec;
  std::unique_ptr<PatternDisc> patternDisc;
  Disc& disc;
  HostMemory hostMemory;
  Drive drive;
  Kernel kernel;
  Gate gate;
  Console console;
  bool ran = false;

  // Console text is held from one call to the next while the stop may come at the next call: from
  // the start for the stop after 0, from the destroy that completes iteration N - 1 for N > 0.
  bool holding;
  bool stopped = false;  // the stop at an iteration's start ended the run and dropped the held text
  struct Held {
    std::string text;
    std::uint64_t writtenUs;
    std::int64_t wallUs;
  };
  std::vector<Held> held;
  std::uint64_t consoleUs = 0;  // when the text being passed on was written
  std::int64_t consoleWallUs = 0;  // and by the host's clock, in real-time mode

  // The device's work between its progress lines takes time only when the model gives it one.
  static constexpr std::size_t kLongestFollowed = 80;
  const bool chargesWork = spec.timing.drawRate > 0 || spec.timing.digestRate > 0;
  std::string line;
  std::uint32_t sectionSize = 0, sectionOffset = 0;
  double workExactUs = 0;
  std::uint64_t workWholeUs = 0;

  bool stressStarted = false;
  std::uint32_t destroyedTimers = 0;
  std::int64_t callIteration = -1;
  std::uint64_t callTimeUs = 0;
  bool callFaulted = false;
  std::array<std::uint64_t, 128> callCounts{};
};

Run::Run(RunSpec spec) : impl_(std::make_unique<Impl>(std::move(spec))) {}
Run::~Run() = default;

Kernel& Run::kernel() { return impl_->kernel; }
Drive& Run::drive() { return impl_->drive; }
Console& Run::console() { return impl_->console; }
std::uint64_t Run::consoleTimeUs() const { return impl_->consoleUs; }
std::int64_t Run::consoleWallUs() const { return impl_->consoleWallUs; }
Memory& Run::memory() { return impl_->spec.image != nullptr ? impl_->spec.image->memory() : impl_->hostMemory; }

RunResult Run::run(std::int32_t (*entry)()) {
  impl_->spec.entry = entry;
  return run();
}

RunResult Run::run() {
  Impl& r = *impl_;
  if (r.ran) {
    r.kernel.stop(RunEnd::Fault, "a run runs once");
  } else if (r.spec.image != nullptr) {
    r.ran = true;
    r.spec.image->run(r.kernel, r.console);
  } else if (r.spec.entry != nullptr) {
    r.ran = true;
    runOnHost(r.kernel, r.console, r.spec.entry);
  } else {
    r.kernel.stop(RunEnd::Fault, "nothing to run: neither an image nor an entry");
  }
  r.release();
  RunResult result;
  result.end = r.kernel.end();
  result.message = r.kernel.endMessage();
  result.iteration = r.iteration();
  result.iterationsDone = r.iterationsDone();
  result.virtualUs = r.kernel.nowUs();
  return result;
}

} // namespace sim
