// sim/run.cpp - one run of the tool in the simulated world, and the one mapping from the tool's
// calls to its stress iterations.
#include "sim/run.h"

#include <algorithm> // std::max

#include "app/dvd_command.h" // DI_CMD_RAW_READ
#include "sim/byte_order.h"  // loadBigWord
#include "sim/host_run.h"
#include "sim/pattern.h"
#include "sys/varn.h" // service numbers

namespace sim {

LoopSection LoopSections::next() {
  std::uint8_t words[8];
  pattern_.next(words, sizeof words);
  return {loadBigWord(words) & kLoopSizeMask, loadBigWord(words + 4) & kLoopOffsetMask};
}

namespace {

bool isRawRead(int service, const std::array<std::uint64_t, 8>& args) {
  return (service == varn::kIoctlAsync || service == varn::kIoctl) &&
         static_cast<std::uint32_t>(args[1]) == dvd::DI_CMD_RAW_READ;
}

} // namespace

struct Run::Impl final : CallObserver {
  // The drive as the kernel sees it when the run must see its commands: holds the stop before
  // iteration 0, and shows the observers what the drive did. Otherwise the drive is registered
  // itself.
  struct Gate final : Device {
    explicit Gate(Impl& owner) : run(owner) {}
    std::int32_t control(Memory& memory, const ControlContext& context, std::uint32_t command, Addr input,
                         std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                         Completion& completion) override {
      if (run.stopAtFirstRead && command == dvd::DI_CMD_RAW_READ) {
        completion = Completion{};
        completion.lost = true;
        run.held.clear();
        run.stressStarted = true;
        run.stoppedBeforeIteration0 = true;
        run.kernel.stop(RunEnd::Stopped, "stopped after 0 iterations");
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
        stopAtFirstRead(spec.stopAfter && *spec.stopAfter == 0) {
    drive.setTrace(spec.traceReads);
    drive.setKeepLast(!spec.observers.empty());  // what the observers' drive events carry

    const bool gated = stopAtFirstRead || !spec.observers.empty();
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
  // Without observers or text to hold, the run needs only the pauses' ends and the raw reads.
  bool wantsAfterCall(int service) const override {
    return !spec.observers.empty() || stopAtFirstRead || service == varn::kDestroyTimer ||
           service == varn::kIoctlAsync || service == varn::kIoctl;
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
    if (quiet && service != varn::kDestroyTimer) return;  // the raw reads of an unobserved run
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
      // The destroy after iteration N - 1's pause completes it; the stop before iteration 0 falls
      // back to iteration 0's own pause, should that iteration read nothing.
      if (spec.stopAfter && destroyedTimers == std::max<std::uint32_t>(*spec.stopAfter, 1) + 1) {
        kernel.stop(RunEnd::Stopped, "stopped after " + std::to_string(*spec.stopAfter) + " iterations");
      }
    }
    release();
  }

  void fromConsole(const std::string& text) {
    if (stopAtFirstRead) {
      held.push_back(text);
      return;
    }
    pass(text);
  }
  void pass(const std::string& text) {
    if (spec.sink) spec.sink(text);
    for (RunObserver* o : spec.observers) o->console(text);
  }
  // The text held since the last call is the tool's, unless the stop before iteration 0 took it.
  void release() {
    if (held.empty() || stoppedBeforeIteration0) return;
    for (const std::string& text : held) pass(text);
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

  const bool stopAtFirstRead;
  const bool quiet = spec.observers.empty() && !stopAtFirstRead;  // nothing to show or hold
  bool stoppedBeforeIteration0 = false;
  std::vector<std::string> held;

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
