// sim/run.h - one run of the tool in the simulated world: builds the memory, kernel, drive, fault
// plan and console for the host build or an emulated image, follows the tool's calls to know which
// stress iteration it is in, stops after N iterations, reports progress and says how the run ended.
#ifndef SIM_RUN_H
#define SIM_RUN_H

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/console.h"
#include "sim/drive.h"
#include "sim/fault_plan.h"
#include "sim/kernel.h"
#include "sim/memory.h"
#include "sim/loop.h"    // Section, LoopSections, the loop's constants

namespace sim {

// What runs the tool in an emulated CPU (implemented outside sim/, over the image's memory).
class ImageRunner {
 public:
  virtual ~ImageRunner() = default;
  // The image's memory: the kernel and the drive reach the tool through it.
  virtual Memory& memory() = 0;
  // Runs the image to its end against `kernel` and `console`.
  virtual RunEnd run(Kernel& kernel, Console& console) = 0;
};

// One kernel call as the run saw it, with the iteration it belongs to (-1: the set-up stage).
struct CallEvent {
  int service = 0;
  std::array<std::uint64_t, 8> args{};
  std::int32_t result = 0;
  std::uint64_t timeUs = 0;   // virtual time when the call was made
  std::int64_t iteration = -1;
  bool faulted = false;       // the run's call faults gave its result
};

// One drive command as the drive served it (its iteration and chunk are those of the run).
struct DriveEvent {
  CommandTrace command;
  bool async = false;
  Completion completion;
  std::uint64_t timeUs = 0;
};

// Sees a run as it goes. Every kernel call arrives once it has returned (also one that ended the
// run), every drive command when the drive has served it (before the call that carried it
// returns), every console batch as it is passed on to the sink (batches a stop withholds never
// arrive), and the progress once per completed pause of the stress loop.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  virtual void call(const CallEvent&) {}
  virtual void driveCommand(const DriveEvent&) {}
  virtual void console(const std::string&) {}
  // `done` iterations are complete (0 after the start delay), at virtual time nowUs.
  virtual void progress(std::uint32_t /*done*/, std::uint64_t /*nowUs*/) {}
};

// Faults the k-th call (from 0) of one service: it returns `result` and does nothing else.
struct CallFault {
  int service = 0;
  std::uint64_t nth = 0;
  std::int32_t result = 0;
};

struct RunSpec {
  Disc* disc = nullptr;                   // nullptr: the built-in test disc
  FaultPlan plan;
  std::optional<std::uint32_t> stopAfter; // end the run as iteration N begins (0 to N-1 complete)
  bool realtime = false;                  // the pauses take real time
  DriveTiming timing;                     // the drive's speed model (the default: today's fixed latency)
  bool record = false;                    // the kernel keeps a CallRecord of every call
  bool traceReads = false;                // the drive keeps the trace of every raw read
  bool keepConsole = true;                // the console keeps its batches and text
  Console::Sink sink;                     // where the console text goes (empty: nowhere)
  std::vector<CallFault> callFaults;
  std::vector<RunObserver*> observers;
  // What runs: an emulated image, or else the host build's entry (the tool's main).
  ImageRunner* image = nullptr;
  std::int32_t (*entry)() = nullptr;
};

struct RunResult {
  RunEnd end = RunEnd::Running;
  std::string message;               // the kernel's account of the end
  std::int64_t iteration = -1;       // the iteration the run was in at its end (-1: the set-up)
  std::uint32_t iterationsDone = 0;  // iterations complete with their pause
  std::uint64_t virtualUs = 0;       // virtual time at the end
};

// The iterations as the run tells them from the tool's calls: the start delay's VARN_DestroyTimer
// ends the set-up's pause, and the one after iteration i's pause completes iteration i. So the
// stress stage is in iteration (destroyed timers - 1); it begins with the first raw read. The stop
// after N iterations ends the run at the start of iteration N: before the drive serves its first raw
// read, or at the VARN_CreateTimer of its pause should it read nothing (for N = 0: the first raw
// read of the run, or the first timer after the start delay). The console text the tool printed
// since its last call returned (iteration N's first line, or all of an iteration that read nothing)
// is withheld: from the sink and the observers, and the console takes it back. When the first call after iteration N - 1's pause is anything else, the tool has no
// iteration N (N is its iteration count): the run goes on to the tool's own verdict and end. A run
// that never reaches the stop ends as the tool ends it.
class Run final {
 public:
  explicit Run(RunSpec spec);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs the tool to its end; a run runs once.
  RunResult run();
  // The same with this entry in place of RunSpec's (host build: a test's own tool routine).
  RunResult run(std::int32_t (*entry)());

  Kernel& kernel();
  Drive& drive();
  // The virtual time at which the console text being passed on now (to the sink or an observer)
  // was written: held text keeps the time it was written at.
  std::uint64_t consoleTimeUs() const;
  // In real-time mode, the host's clock (microseconds since 1970) when that text was written.
  std::int64_t consoleWallUs() const;
  Console& console();
  Memory& memory();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace sim

#endif // SIM_RUN_H
