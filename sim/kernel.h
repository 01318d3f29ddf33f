// sim/kernel.h - the simulated VARN kernel: queues, one-shot timers on a virtual clock, the device
// table, thread end, and a record of every service call.
#ifndef SIM_KERNEL_H
#define SIM_KERNEL_H

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/memory.h"
#include "sim/services.h" // serviceName, the services' arguments

namespace sim {

// Results of the simulated kernel's services besides their successes (identifiers, descriptors, 0)
// and open's refusal codes (varn::kErrPermission, kErrConnectionLimit, kErrNoSuchPath):
//   kErrFailed        the receive of a completion the device marked to fail (nothing is stored);
//                     a service the simulation does not provide; any call after the run ended
//   kErrNoSuchObject  no such queue, timer or thread; a device control on a descriptor bound to
//                     nothing (refused: the device is not called and no completion is posted)
//   kErrWouldBlock    a non-blocking receive on an empty queue; an asynchronous control while all
//                     completion records are in use
//   kErrInvalid       a queue of 0 slots or over inaccessible storage, an unreadable path, a message
//                     variable that cannot be written (the message stays queued)
constexpr std::int32_t kErrFailed = -1;
constexpr std::int32_t kErrNoSuchObject = -2;
constexpr std::int32_t kErrWouldBlock = -3;
constexpr std::int32_t kErrInvalid = -4;

// How the tool's execution ended (Running while it has not).
enum class RunEnd {
  Running,
  Returned,         // main returned to the thread's return address
  DestroyedThread,  // VARN_DestroyThread ended the thread
  Exited,           // the thread halted: in exit's spin, or in another branch to itself (haltPlace)
  Deadlock,         // a blocking receive could never be satisfied
  Stopped,          // the front end stopped the run (stop after N iterations)
  Fault,            // the emulated-target runner stopped a misbehaving image (budget, bad access)
};
const char* toString(RunEnd end);

// One service call as the kernel saw it.
struct CallRecord {
  int service = 0;                       // varn::Service number
  std::array<std::uint64_t, 8> args{};   // arguments in order; addresses as Addr
  std::int32_t result = 0;
  std::uint64_t timeUs = 0;              // virtual time when the call was made
  bool hasBlock = false;                 // device controls: a copy of the 32-byte input block
  std::array<std::uint8_t, 32> block{};
  std::string note;                      // what the kernel did beyond the plain contract
};

// What a device reports for a control: for an asynchronous one its completion; a synchronous one
// takes latencyUs of virtual time before it returns.
struct Completion {
  std::uint32_t status = 1;      // the completion record's second word
  std::uint64_t latencyUs = 0;   // virtual time until it is posted
  bool receiveFails = false;     // the receive that takes it returns an error and stores nothing
  bool lost = false;             // never posted
  std::uint64_t cpuUs = 0;       // the thread's time on it once it has received it (the digest)
};

struct ControlContext {
  std::uint64_t nowUs = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // One device control. Returns the call's result; for async, fills `completion`. A negative result
  // of an asynchronous control refuses it: no completion is posted.
  virtual std::int32_t control(Memory& memory, const ControlContext& context, std::uint32_t command,
                               Addr input, std::uint32_t inputLength, Addr output,
                               std::uint32_t outputLength, bool async, Completion& completion) = 0;
};

// The kernel's own test knobs.
struct KernelFaults {
  std::map<unsigned, std::int32_t> queueCreate;  // n-th queue creation (from 0) returns this, creates none
  std::optional<std::int32_t> openRefuse;        // open returns this and binds nothing
  std::optional<std::int32_t> openDescriptor;    // open hands out this descriptor, bound to the device
  bool destroyReturns = false;                   // VARN_DestroyThread returns 0 instead of ending the thread
  std::set<unsigned> lostTimers;                 // n-th created timer (from 0) never fires

  bool operator==(const KernelFaults&) const = default;
};

// How many times each of the kernel's fault rules took effect.
struct KernelFaultCounts {
  std::map<unsigned, std::uint64_t> queueCreate;  // by creation number
  std::uint64_t openRefuse = 0, openDescriptor = 0, destroyReturns = 0;
  std::map<unsigned, std::uint64_t> lostTimers;   // by timer number
};

struct KernelConfig {
  KernelFaults faults;
  bool record = false;                 // keep a CallRecord of every call
  bool realtime = false;               // advancing the clock sleeps for real
};

// Sees every service call the kernel takes while the run goes on (a call after the end is refused
// unseen): before the kernel acts on it, and once it has its result. beforeCall may fault the call:
// a value it returns is the call's result, and the kernel does nothing else for it (the call is
// recorded with a note). afterCall also sees a call that ended the run, and may end it itself with
// Kernel::stop (the host seam and the emulated runner then leave the tool at once).
class CallObserver {
 public:
  virtual ~CallObserver() = default;
  // Whether beforeCall is to be called at all (asked once, by setObserver): an observer that only
  // needs results spares every call the extra step.
  virtual bool wantsBeforeCall() const { return true; }
  // Whether afterCall is to be called for this service (asked once per service, by setObserver).
  virtual bool wantsAfterCall(int /*service*/) const { return true; }
  virtual std::optional<std::int32_t> beforeCall(int service, const std::array<std::uint64_t, 8>& args) = 0;
  virtual void afterCall(int service, const std::array<std::uint64_t, 8>& args, std::int32_t result) = 0;
};

// Message queues keep their messages in the caller's storage (slot i at storage + 4 * i, written
// with the tool's byte order as messages are posted, read back as they are received) and hand them
// out oldest first. A post to a full queue is dropped: nothing is overwritten, the loss is counted
// (droppedPosts()) and named in a later deadlock's message. VARN_ReceiveMessage with flags 0 blocks:
// it advances the virtual clock from event to event (timer expiries, device completions; in time
// order, ties in posting order) until a message is there, and ends the run as a deadlock when no
// pending event can post to that queue. Any other flags: non-blocking, kErrWouldBlock when empty.
//
// A completion message is the 32-bit address of a completion record in Memory::recordArea: four
// 32-bit words in the tool's byte order, the command's sequence number (1 for the run's first
// asynchronous control), the driver's status, the command number and 0. The kernel keeps a ring of
// 64 records and hands them out round robin, never one whose message is still pending or queued.
//
// Queue identifiers are 0, 1, ... in creation order, timer identifiers the number of earlier
// VARN_CreateTimer calls (refused ones included), descriptors the lowest free value from 0. A device control on a descriptor bound
// to nothing is refused and posts no completion; the refusal is recorded and named in a later
// deadlock's message.
class Kernel {
 public:
  explicit Kernel(Memory& memory, KernelConfig config = {});
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  void registerDevice(const std::string& path, Device* device);
  // One observer of the calls (nullptr: none).
  void setObserver(CallObserver* observer) {
    observer_ = observer;
    observeBefore_ = observer != nullptr && observer->wantsBeforeCall();
    for (std::size_t i = 0; i < observeAfter_.size(); ++i) {
      observeAfter_[i] = observer != nullptr && observer->wantsAfterCall(static_cast<int>(i));
    }
  }

  // The services of the list (sys/varn_services.h), each under its handler name with the row's
  // arguments, the tool's addresses as Addr (sim::HostArgument; kernel.cpp checks each against its
  // row). Each returns the service's result; when the call ends the run, ended() is true on return
  // and the caller must not resume the tool.
  std::int32_t destroyThread(std::int32_t thread, std::uint32_t value);
  std::int32_t setThreadPriority(std::int32_t thread, std::int32_t priority);
  std::int32_t createMessageQueue(Addr storage, std::uint32_t count);
  std::int32_t receiveMessage(std::int32_t queue, Addr message, std::uint32_t flags);
  std::int32_t createTimer(std::uint32_t delayUs, std::uint32_t periodUs, std::int32_t queue, std::uint32_t message);
  std::int32_t destroyTimer(std::int32_t timer);
  std::int32_t open(Addr path, std::int32_t mode);
  std::int32_t ioctl(std::int32_t fd, std::uint32_t command, Addr input, std::uint32_t inputLength, Addr output,
                     std::uint32_t outputLength);
  std::int32_t ioctlAsync(std::int32_t fd, std::uint32_t command, Addr input, std::uint32_t inputLength,
                          Addr output, std::uint32_t outputLength, std::int32_t queue, std::uint32_t message);

  // Dispatch by service number with the arguments in order (the emulated target's trap words), to
  // the service's handler as the list names it. A service the list does not name is recorded and
  // returns -1.
  std::int32_t call(int service, const std::array<std::uint64_t, 8>& args);

  // The thread halted in exit's spin with this status.
  void halt(std::int32_t status);
  // The thread halted somewhere that is not known to be exit's spin, with r0 as its status; `where`
  // says where ("in a branch to itself at 0x00010040, outside exit").
  void haltElsewhere(std::int32_t r0, const std::string& where);
  // main returned with this result.
  void returned(std::int32_t result);
  // Ends the run from outside (the runner's budget, a bad access, an interrupted front end).
  void stop(RunEnd end, const std::string& message);

  bool ended() const { return end_ != RunEnd::Running; }
  RunEnd end() const { return end_; }
  const std::string& endMessage() const { return endMessage_; }
  std::int32_t mainResult() const { return mainResult_; }
  std::int32_t exitStatus() const { return exitStatus_; }
  // Where the thread halted, when that was not known to be exit's spin ("" otherwise).
  const std::string& haltPlace() const { return haltPlace_; }

  std::uint64_t nowUs() const { return nowUs_; }
  // The thread's time on the completions it received since its last service call (Completion::
  // cpuUs) passes on the virtual clock before its next call, or before the console text it writes
  // in between: what the console calls, so that its text shows the time it was written at.
  void settleBusy() {
    if (busyUs_ != 0) spendBusy();
  }
  // The thread works for `us` more before its next call or console text.
  void addBusy(std::uint64_t us) { busyUs_ += us; }
  const std::vector<CallRecord>& calls() const { return calls_; }
  // Device controls refused (descriptor bound to nothing, no such queue, no free completion record,
  // the device refused), and what the last refused control was ("" when none was).
  std::uint64_t refusedControls() const { return refusedControls_; }
  const std::string& lastRefusal() const { return lastRefusal_; }
  // Messages dropped because their queue was full.
  std::uint64_t droppedPosts() const { return droppedPosts_; }
  // How often the fault rules of the configuration took effect.
  const KernelFaultCounts& faultCounts() const { return faultCounts_; }

 private:
  struct Impl;
  static constexpr std::int32_t kNoQueue = -0x7FFFFFFF - 1;  // refuse(): no queue to name the loss under
  // A call begins: its service and arguments are kept for the observer (stored one word at a time,
  // straight from the call's parameters) and recorded when calls are recorded.
  template <typename... Args>
  CallRecord* begin(int service, Args... args) {
    settleBusy();
    callService_ = service;
    if (config_.record || observeBefore_ || observed(service)) {
      std::size_t i = 0;
      ((callArgs_[i++] = static_cast<std::uint64_t>(args)), ...);
      for (; i < callArgs_.size(); ++i) callArgs_[i] = 0;
    }
    return config_.record ? recordCall() : nullptr;
  }
  // Whether the observer sees this service's calls after them.
  bool observed(int service) const {
    return observer_ != nullptr &&
           (static_cast<unsigned>(service) >= observeAfter_.size() || observeAfter_[static_cast<unsigned>(service)]);
  }
  CallRecord* recordCall();
  // The observer's fault of the call begun last, if it faults it.
  std::optional<std::int32_t> intercepted(CallRecord* record) {
    if (!observeBefore_) return std::nullopt;
    return askObserver(record);
  }
  std::optional<std::int32_t> askObserver(CallRecord* record);
  std::int32_t finish(CallRecord* record, std::int32_t result) {
    if (record != nullptr) record->result = result;
    if (observed(callService_)) observer_->afterCall(callService_, callArgs_, result);
    return result;
  }
  void end(RunEnd how, const std::string& message);
  void refuse(CallRecord* record, std::int32_t fd, std::uint32_t command, std::int32_t queue, const char* why);
  void advanceTo(std::uint64_t timeUs);
  void spendBusy();
  void deliverNext();
  void deadlock(std::int32_t queue);

  std::unique_ptr<Impl> impl_;
  Memory& memory_;
  KernelConfig config_;
  RunEnd end_ = RunEnd::Running;
  std::string endMessage_;
  std::int32_t mainResult_ = 0;
  std::int32_t exitStatus_ = 0;
  std::string haltPlace_;
  std::uint64_t nowUs_ = 0;
  std::uint64_t busyUs_ = 0;  // the thread's time on what it received, not yet passed
  std::uint32_t timersCreated_ = 0;
  CallObserver* observer_ = nullptr;
  bool observeBefore_ = false;
  std::array<bool, 128> observeAfter_{};    // by service number (the services number below 128)
  int callService_ = 0;                      // the call begun last, for the observer
  std::array<std::uint64_t, 8> callArgs_{};
  std::vector<CallRecord> calls_;
  KernelFaultCounts faultCounts_;
  std::uint64_t refusedControls_ = 0;
  std::string lastRefusal_;
  std::uint64_t droppedPosts_ = 0;
};

} // namespace sim

#endif // SIM_KERNEL_H
