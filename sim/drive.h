// sim/drive.h - the simulated disc drive behind "/dev/di", its counters and trace.
#ifndef SIM_DRIVE_H
#define SIM_DRIVE_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/disc.h" // the drive's disc backends
#include "sim/drive_timing.h"
#include "sim/fault_plan.h"
#include "sim/kernel.h"

namespace sim {

// What the drive did, for tests and reports.
struct DriveStats {
  std::uint64_t setups = 0, discIdReads = 0, rawReads = 0, rejected = 0, bytesRead = 0;
  std::uint64_t faultsApplied = 0, corruptedReads = 0;
  // Times each rule of the plan took effect (a corruption: a byte flipped), in the plan's order,
  // and the random mode's faults that did. Where several rules of one action apply to a command,
  // the one in effect counts: the last of them, or the random mode's fault after them all.
  std::vector<std::uint64_t> ruleFired;
  std::uint64_t randomFired = 0;
};

// One command as the drive served it (for raw reads also kept in the trace).
struct CommandTrace {
  std::uint32_t command = 0;    // the control's command number
  std::uint64_t index = 0;      // raw read number in the run
  std::int64_t iteration = -1;  // stress iteration it belongs to (from the pauses so far)
  std::uint32_t chunk = 0;      // raw read number within that iteration
  std::uint64_t offset = 0;     // disc byte offset (wordOffset * 4)
  std::uint32_t length = 0;
  std::uint32_t status = 0;
  bool corrupted = false;
  bool receiveFails = false;
  bool rejected = false;        // the block did not fit its control
  std::uint32_t faults = 0;     // rules of the plan that applied
  bool statusInjected = false;  // a rule set the status (nothing was transferred)
  // The transfer action in effect (ZeroFill ... PreviousSection), if one changed what arrived.
  std::optional<FaultRule::Action> transferFault;
};

// The "/dev/di" driver. Every control carries the 32-byte command block as its input (input length
// 32, command byte equal to the control's command number) and is answered with a status:
//   DI_CMD_SETUP         done
//   DI_CMD_READ_DISK_ID  the disc's first 32 bytes into the output (at least 32 bytes)
//   DI_CMD_RAW_READ      `length` disc bytes from byte wordOffset * 4 into the output; the block's
//                        32-bit `address` cannot hold a host pointer, so the output argument names
//                        the buffer and the field is only recorded
// A block that does not fit its control (input length, command byte, a length beyond the output,
// an unknown command) is rejected with DI_STATUS_ERROR; a read past the disc's end completes with
// DI_STATUS_ERROR. Neither transfers anything, and nothing is ever written past the output buffer.
// A synchronous control's result is 0 when the status is done and kErrFailed otherwise; an
// asynchronous one returns 0 and reports the status in its completion, kDefaultLatencyUs later.
//
// With a speed model (setTiming) a command takes the model's time instead: its fixed cost, for the
// disc-ID read and a raw read the seek from where the last read ended and the transfer of the
// bytes asked for (also when a rule fails the read), a slow zone's share of the transfer again for
// every factor step, and a retry rule's count times its time. A latency rule replaces all of this
// but the retries. A raw read's completion also carries the device's digest time of its bytes,
// which the tool spends once it has received it. Fractions of a microsecond are carried over from
// command to command, so the times add up to the model's total to the microsecond.
//
// The fault plan's rules apply to the commands they target, all that match in order; rejected
// commands are left alone. Which stress iteration a raw read belongs to is set from outside
// (setIteration, by the run that follows the tool's calls); the chunks of an iteration count from
// 0, and its section starts at the first of them.
class Drive final : public Device {
 public:
  static constexpr const char* kPath = "/dev/di";
  static constexpr std::uint64_t kDefaultLatencyUs = 200;

  explicit Drive(Disc& disc, DrivePlan plan = {});

  std::int32_t control(Memory& memory, const ControlContext& context, std::uint32_t command, Addr input,
                       std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                       Completion& completion) override;

  // The stress iteration the next raw reads belong to (-1: none, the set-up).
  void setIteration(std::int64_t iteration) { currentIteration_ = iteration; }

  // Test knobs, kept apart from the device's API.
  void setPlan(DrivePlan plan);
  void setTiming(const DriveTiming& timing) { timing_ = timing; }
  const DriveTiming& timing() const { return timing_; }
  void setTrace(bool keep) { keepTrace_ = keep; }
  // Keeps the last command for last() (off by default: a long run has no use for it).
  void setKeepLast(bool keep) { keepLast_ = keep; }
  const DriveStats& stats() const { return stats_; }
  const std::vector<CommandTrace>& trace() const { return trace_; }
  // The command served last (while setKeepLast is on).
  const CommandTrace& last() const { return last_; }

 private:
  // One command on its way through the steps.
  struct Command {
    CommandTrace t;
    std::uint32_t want = 0;   // bytes the command transfers into the output
    std::uint64_t from = 0;   // the disc byte they start at
    bool injected = false;    // a rule set the status: nothing is transferred
    std::optional<FaultRule> mechanism;  // the transfer action in effect, if any
    std::optional<FaultRule> random;  // the random mode's fault of this read
    bool latencySet = false;  // a latency rule gave the command's time
    std::uint32_t retries = 0, retryEachUs = 0;
  };
  // The block read and checked against its control, and the command's place in the run.
  void decode(Memory& memory, Command& c, std::uint32_t command, Addr input, std::uint32_t inputLength,
              std::uint32_t outputLength);
  // The plan's rules that match, applied to the status and the completion (corruption comes later).
  void match(Command& c, bool async, Completion& completion);
  // One matching rule on the status or the completion; whether it took effect.
  static bool apply(const FaultRule& rule, Command& c, bool async, Completion& completion);
  // One corrupting rule on the bytes transferred; whether it flipped a byte.
  bool corruptOne(Memory& memory, const FaultRule& rule, Command& c, Addr output);
  // The disc bytes into the output.
  void transfer(Memory& memory, Command& c, Addr output);
  // A transfer action: where the bytes come from and how many (before transfer), and what is
  // written over them (after); whether it changed anything.
  bool redirect(Command& c);
  bool rewrite(Memory& memory, Command& c, Addr output);
  // The corrupting rules, on the bytes transferred.
  void corrupt(Memory& memory, Command& c, Addr output);
  // The command's time by the speed model and the rules that change it, into the completion.
  void time(const Command& c, Completion& completion);
  // The model's time in whole microseconds, the fractions carried over.
  std::uint64_t whole(double us);

  Disc& disc_;
  DrivePlan plan_;
  std::optional<RandomFaults> random_;
  DriveStats stats_;
  bool keepTrace_ = false;
  bool keepLast_ = false;
  std::vector<CommandTrace> trace_;
  CommandTrace last_;
  std::int64_t currentIteration_ = -1;
  std::int64_t iteration_ = -1;  // the iteration of the last raw read
  std::uint32_t chunk_ = 0;
  std::uint64_t sectionStart_ = 0;
  std::optional<std::uint64_t> previousStart_;  // the previous iteration's first read, if any
  std::vector<std::uint8_t> scratch_;  // a read from a disc without an in-memory view
  DriveTiming timing_;
  std::uint64_t head_ = 0;      // the disc byte after the last read: where the next one seeks from
  double modelUs_ = 0;          // the model's times so far, exact
  std::uint64_t wholeUs_ = 0;   // and as handed out in whole microseconds
};

} // namespace sim

#endif // SIM_DRIVE_H
