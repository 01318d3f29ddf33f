// sim/kernel.cpp - the simulated VARN kernel's services over its queues, timers, device table and
// virtual clock.
#include "sim/kernel.h"

#include <cstdio> // std::snprintf
#include <type_traits> // std::is_same_v: the handlers' checks

#include "sim/completion_records.h"
#include "sim/device_table.h"
#include "sim/hex.h"
#include "sim/message_queue.h"
#include "sim/scheduler.h"
#include "sim/timers.h"
#include "sys/varn.h" // VARN_SERVICES, service numbers, open's refusal codes

namespace sim {

// Simulates the kernel's services on a virtual clock, with queues, timers, devices and completion
// records held together in Impl. The handlers here share one path: they fail once the run has
// ended, then go through begin, intercepted and finish, so a forced result skips the service's own
// effects. Timers and asynchronous device commands put events in one event queue. Advancing the
// time or waiting in a receive takes those events out and posts their messages to the message
// queues. When a message is known never to come, the reason is kept per queue, so a receive that
// would wait forever can end the run with an explanation. The first recorded end of a run stands.
const char* toString(RunEnd end) {
  switch (end) {
    case RunEnd::Running: return "running";
    case RunEnd::Returned: return "returned";
    case RunEnd::DestroyedThread: return "destroyed-thread";
    case RunEnd::Exited: return "exited";
    case RunEnd::Deadlock: return "deadlock";
    case RunEnd::Stopped: return "stopped";
    case RunEnd::Fault: return "fault";
  }
  return "unknown";
}

// A number without a row in the service table still gets a readable name: if 200 had no row, the
// result would be "VARN_Service200".
std::string serviceName(int service) {
  const int k = serviceIndex(service);
  return k >= 0 ? std::string(kServices[k].name) : "VARN_Service" + std::to_string(service);
}

// Each service's handler takes its row's arguments in their host forms: a row without its handler,
// or a handler whose parameters differ from its row, fails here by name.
#define VARN_CHECK_HANDLER(Name, handler, number, ...)                                                   \
  static_assert(std::is_same_v<decltype(&Kernel::handler), SIM_HANDLER_TYPE(Kernel, __VA_ARGS__)>, \
                "Kernel::" #handler " must take the arguments of VARN_" #Name " (sys/varn_services.h)");
VARN_SERVICES(VARN_CHECK_HANDLER)
#undef VARN_CHECK_HANDLER

struct Kernel::Impl {
  // Members are constructed in the order they are declared, not in the order of this list, so
  // events must stay declared above timers, which is given it.
  Impl(Memory& memory, bool realtime)
      : clock(realtime), queues(memory), timers(events), records(memory) {}

  VirtualClock clock;
  EventQueue events;
  MessageQueues queues;
  Timers timers;
  DeviceTable devices;
  CompletionRecords records;
  // Counts the creations that reach the fault plan's check, refused ones included; the count
  // before each creation is the N of a queue#N rule.
  unsigned queueCreations = 0;
  // Sequence number of the last asynchronous command the device accepted; it is raised before use,
  // so the first completion record carries 1.
  std::uint32_t asyncCommands = 0;
  // Per queue: why the latest message meant for it will never arrive (for a deadlock's message).
  std::map<std::int32_t, std::string> missing;
};

namespace {

// Widens with the sign kept, so -1 is recorded as 0xFFFFFFFFFFFFFFFF and not as 0xFFFFFFFF.
std::uint64_t arg(std::int32_t v) { return static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); }

// The fraction is padded to six digits, so 1000005 gives "1.000005 s" and the microseconds keep
// their place.
std::string seconds(std::uint64_t us) {
  char text[40];
  std::snprintf(text, sizeof text, "%llu.%06llu s", static_cast<unsigned long long>(us / 1000000),
                static_cast<unsigned long long>(us % 1000000));
  return text;
}

// Notes are only built when calls are recorded: the unrecorded path is the front end's long run.
void note(CallRecord* record, const char* text) {
  // A null record means the call is not being recorded. Several notes on one call are joined with
  // "; ", in the order they were made.
  if (record == nullptr) return;
  if (!record->note.empty()) record->note += "; ";
  record->note += text;
}
// The caller has built its string before the null test in the other overload runs, which is why
// the frequent paths test the record themselves first.
void note(CallRecord* record, const std::string& text) { note(record, text.c_str()); }

} // namespace

Kernel::Kernel(Memory& memory, KernelConfig config)
    : impl_(std::make_unique<Impl>(memory, config.realtime)), memory_(memory), config_(std::move(config)) {}

// Defined here because destroying impl_ needs the complete Impl, which only this source file has.
Kernel::~Kernel() = default;

void Kernel::registerDevice(const std::string& path, Device* device) { impl_->devices.add(path, device); }

// Copies callService_ and callArgs_, so both must already describe the current call. The time is
// the virtual time at this point, before the service has moved it.
CallRecord* Kernel::recordCall() {
  CallRecord& r = calls_.emplace_back();
  r.service = callService_;
  r.args = callArgs_;
  r.timeUs = nowUs_;
  return &r;
}

// Needs observer_ to be set, as it is used without a test. An empty answer lets the service run; a
// value, zero included, becomes the call's result.
std::optional<std::int32_t> Kernel::askObserver(CallRecord* record) {
  const std::optional<std::int32_t> result = observer_->beforeCall(callService_, callArgs_);
  if (result) note(record, "faulted by the run: returned " + std::to_string(*result));
  return result;
}


// Later ends are ignored, so the first cause and its message survive whatever follows while the
// run unwinds.
void Kernel::end(RunEnd how, const std::string& message) {
  if (ended()) return;
  end_ = how;
  endMessage_ = message;
}

// With the time at 100, events at 150 and 200 and a target of 180, the first event is delivered
// with nowUs_ at 150, then the clock moves to 180 and the second stays queued. The queue is looked
// at afresh on each pass, so an event added by a delivery is taken too if it is due by the target.
void Kernel::advanceTo(std::uint64_t timeUs) {
  // Everything due on the way is delivered in order, so moving time never skips an event.
  while (!impl_->events.empty() && impl_->events.next().timeUs <= timeUs) deliverNext();
  impl_->clock.advanceTo(timeUs);
  nowUs_ = impl_->clock.nowUs();
}

void Kernel::spendBusy() {
  // The target is fixed and the debt cleared before time moves, because advanceTo changes nowUs_
  // and the same processor time must not be charged twice.
  const std::uint64_t until = nowUs_ + busyUs_;
  busyUs_ = 0;
  advanceTo(until);
}

// The event queue must not be empty. The event is copied before pop removes it, and the clock
// reaches its time before the message is posted.
void Kernel::deliverNext() {
  const Event e = impl_->events.next();
  impl_->events.pop();
  impl_->clock.advanceTo(e.timeUs);
  nowUs_ = impl_->clock.nowUs();
  if (e.timer >= 0) impl_->timers.fired(e.timer, nowUs_);
  const MessageQueues::Post posted = impl_->queues.post(e.queue, e.message, MessageMeta{e.record, e.receiveFails, e.cpuUs});
  if (posted == MessageQueues::Post::Posted) return;
  // No receive will ever see this message, so its completion record is given back here; for a
  // posted message receiveMessage does that.
  impl_->records.release(e.record);
  std::string what = e.timer >= 0 ? "the message of timer " + std::to_string(e.timer) : std::string("a completion");
  if (posted == MessageQueues::Post::Full) {
    // Only a full queue counts as a dropped post; unwritable storage shows up just in the reason
    // kept below.
    ++droppedPosts_;
    what += " was dropped at " + seconds(nowUs_) + ": queue " + std::to_string(e.queue) + " was full";
  } else {
    what += " could not be posted at " + seconds(nowUs_) + ": the storage of queue " + std::to_string(e.queue) +
            " is not writable";
  }
  // Replaces any earlier reason for this queue, so a deadlock reports the latest one.
  impl_->missing[e.queue] = what;
}

void Kernel::deadlock(std::int32_t queue) {
  std::string message = "VARN_ReceiveMessage on queue " + std::to_string(queue) +
                        " waits for a message that can never arrive (virtual time " + seconds(nowUs_) + ")";
  // Looks up with find, since indexing the map would add an empty reason for the queue.
  auto it = impl_->missing.find(queue);
  if (it != impl_->missing.end()) message += "; " + it->second;
  end(RunEnd::Deadlock, message);
}

// Only does the bookkeeping of a refused device control; the caller still has to return the error.
// With kNoQueue no deadlock reason is filed, as for a synchronous control, which posts no message,
// or a queue that does not exist.
void Kernel::refuse(CallRecord* record, std::int32_t fd, std::uint32_t command, std::int32_t queue, const char* why) {
  ++refusedControls_;
  lastRefusal_ = "the last device control, command " + hex(command) + " on descriptor " + std::to_string(fd) +
                 ", was refused: " + why;
  note(record, std::string("refused: ") + why);
  if (queue != kNoQueue) impl_->missing[queue] = lastRefusal_;
}

// --- threads

std::int32_t Kernel::destroyThread(std::int32_t thread, std::uint32_t value) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kDestroyThread, arg(thread), value);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  // Zero is the only thread number accepted.
  if (thread != 0) {
    note(r, "no such thread");
    return finish(r, kErrNoSuchObject);
  }
  // The caller gets 0 and keeps running, so the code after a call that normally does not come back
  // is exercised.
  if (config_.faults.destroyReturns) {
    ++faultCounts_.destroyReturns;
    note(r, "returned instead of ending the thread (fault plan)");
    return finish(r, 0);
  }
  // finish still follows for the call's record. In a host run the tool does not see this 0,
  // because resume finds the run ended and jumps out.
  end(RunEnd::DestroyedThread, "VARN_DestroyThread(0, " + std::to_string(value) + ") ended the thread");
  return finish(r, 0);
}

std::int32_t Kernel::setThreadPriority(std::int32_t thread, std::int32_t priority) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kSetThreadPriority, arg(thread), arg(priority));
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  if (thread != 0) {
    note(r, "no such thread");
    return finish(r, kErrNoSuchObject);
  }
  // The priority has no effect on the simulation beyond appearing in the call's arguments.
  return finish(r, 0);
}

// --- queues

std::int32_t Kernel::createMessageQueue(Addr storage, std::uint32_t count) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kCreateMessageQueue, storage, count);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  // With a rule for creation 1, the calls numbered 0 and 2 go through and the one between is
  // refused. A call answered by the observer returned earlier and takes no number.
  const unsigned n = impl_->queueCreations++;
  auto fault = config_.faults.queueCreate.find(n);
  if (fault != config_.faults.queueCreate.end()) {
    ++faultCounts_.queueCreate[n];
    note(r, "refused by the fault plan");
    return finish(r, fault->second);
  }
  const std::int32_t id = impl_->queues.create(storage, count);
  if (id < 0) {
    note(r, "no slots or storage not accessible");
    return finish(r, kErrInvalid);
  }
  return finish(r, id);
}

std::int32_t Kernel::receiveMessage(std::int32_t queue, Addr message, std::uint32_t flags) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kReceiveMessage, arg(queue), message, flags);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  MessageQueues& queues = impl_->queues;
  if (!queues.exists(queue)) {
    note(r, "no such queue");
    return finish(r, kErrNoSuchObject);
  }
  // Time stands still here, but events already due are posted before the queue is tested. A
  // completion with no latency is thus found even by a receive that does not wait.
  advanceTo(nowUs_);
  // One delivery may belong to another queue or fail to post, so the queue is tested again after
  // each.
  while (queues.empty(queue)) {
    if (flags != 0) {
      note(r, "queue empty");
      return finish(r, kErrWouldBlock);
    }
    // Events for other queues do not count: they cannot fill this one, and a periodic timer
    // elsewhere would otherwise keep the loop going forever.
    if (impl_->events.pendingFor(queue) == 0) {
      deadlock(queue);
      note(r, "deadlock");
      return finish(r, kErrFailed);
    }
    deliverNext();
    advanceTo(nowUs_);  // whatever else falls due at that moment arrives with it
  }
  std::uint32_t value = 0;
  MessageMeta meta;
  // The unreadable slot is still popped and its record released, so the next receive moves on to
  // the following message.
  if (!queues.front(queue, value, meta)) {
    queues.pop(queue);
    impl_->records.release(meta.record);
    note(r, "queue slot not readable; message lost");
    return finish(r, kErrInvalid);
  }
  // The message is used up and its processor time charged, but the caller's variable is left
  // unwritten.
  if (meta.receiveFails) {
    queues.pop(queue);
    impl_->records.release(meta.record);
    busyUs_ += meta.cpuUs;
    if (r != nullptr) note(r, "receive fails (fault plan); message " + hex(value) + " consumed");
    return finish(r, kErrFailed);
  }
  // The write comes before the pop, so when it fails the message and its record stay for another
  // receive.
  if (!memory_.write32(message, value)) {
    note(r, "message variable not writable; message stays queued");
    return finish(r, kErrInvalid);
  }
  queues.pop(queue);
  impl_->records.release(meta.record);
  // The time is only owed here; nowUs_ moves when spendBusy pays it.
  busyUs_ += meta.cpuUs;
  if (r != nullptr) note(r, "message " + hex(value));
  return finish(r, 0);
}

// --- timers

std::int32_t Kernel::createTimer(std::uint32_t delayUs, std::uint32_t periodUs, std::int32_t queue,
                                 std::uint32_t message) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kCreateTimer, delayUs, periodUs, arg(queue), message);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  // The number is taken before the queue is checked, so a refused creation uses one up: if the
  // first call names a missing queue, the next timer is 1. The N of a timer-lost#N rule counts the
  // same way.
  const std::int32_t id = static_cast<std::int32_t>(timersCreated_++);
  if (!impl_->queues.exists(queue)) {
    impl_->timers.refuse(id);
    note(r, "no such queue");
    return finish(r, kErrNoSuchObject);
  }
  const bool lost = config_.faults.lostTimers.count(static_cast<unsigned>(id)) != 0;
  // A lost timer is created all the same and its number returned, so the caller sees success and
  // only a later wait shows the loss.
  impl_->timers.create(id, nowUs_, delayUs, periodUs, queue, message, lost);
  if (lost) {
    ++faultCounts_.lostTimers[static_cast<unsigned>(id)];
    impl_->missing[queue] = "timer " + std::to_string(id) + " was lost: it never fires (fault plan)";
    note(r, "lost: never fires (fault plan)");
  }
  return finish(r, id);
}

std::int32_t Kernel::destroyTimer(std::int32_t timer) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kDestroyTimer, arg(timer));
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  const Timers::Timer* t = impl_->timers.find(timer);
  // Worked out before destroy changes the timer's state. The entry is read once more afterwards
  // for its queue, so destroy must leave it in place.
  const bool pending = t != nullptr && !t->destroyed && t->expiryUs != kNever;
  std::int32_t result = 0;
  if (impl_->timers.destroy(timer)) {
    if (pending) {
      impl_->missing[t->queue] = "timer " + std::to_string(timer) + " was destroyed before it fired";
      note(r, "destroyed before it fired");
    }
  } else {
    note(r, "no such timer");
    result = kErrNoSuchObject;
  }
  return finish(r, result);
}

// --- devices

std::int32_t Kernel::open(Addr path, std::int32_t mode) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kOpen, path, arg(mode));
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  std::string name;
  if (!memory_.readString(path, name, 255)) {
    note(r, "path not readable");
    return finish(r, kErrInvalid);
  }
  if (r != nullptr) note(r, "\"" + name + "\"");
  // Tested before the path is looked up, so the planned refusal also answers for paths without a
  // device, and it wins over a planned descriptor.
  if (config_.faults.openRefuse) {
    ++faultCounts_.openRefuse;
    note(r, "refused by the fault plan");
    return finish(r, *config_.faults.openRefuse);
  }
  Device* device = impl_->devices.lookup(name);
  if (device == nullptr) return finish(r, varn::kErrNoSuchPath);
  // Applies only to a path that has a device; an unknown one still fails with kErrNoSuchPath.
  if (config_.faults.openDescriptor) {
    ++faultCounts_.openDescriptor;
    impl_->devices.bindAs(*config_.faults.openDescriptor, device);
    note(r, "descriptor chosen by the fault plan");
    return finish(r, *config_.faults.openDescriptor);
  }
  return finish(r, impl_->devices.bind(device));
}

namespace {

// Keeps at most as many bytes as the record's block holds. Both callers run it before the device
// acts, so the record shows the input as it was sent; if it cannot be read, hasBlock is false.
void copyBlock(Memory& memory, CallRecord* r, Addr input, std::uint32_t inputLength) {
  if (r == nullptr || inputLength == 0) return;
  const std::size_t n = inputLength < r->block.size() ? inputLength : r->block.size();
  r->hasBlock = memory.read(input, r->block.data(), n);
}

} // namespace

std::int32_t Kernel::ioctl(std::int32_t fd, std::uint32_t command, Addr input, std::uint32_t inputLength, Addr output,
                           std::uint32_t outputLength) {
  if (ended()) return kErrFailed;
  CallRecord* r = begin(varn::kIoctl, arg(fd), command, input, inputLength, output, outputLength);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  copyBlock(memory_, r, input, inputLength);
  Device* device = impl_->devices.device(fd);
  if (device == nullptr) {
    refuse(r, fd, command, kNoQueue, "descriptor not open");
    return finish(r, kErrNoSuchObject);
  }
  Completion completion;
  const ControlContext context{nowUs_};
  // The false marks the control as synchronous. Of the completion only the latency is used: time
  // moves on by it even when the result is an error, and events due meanwhile are posted to their
  // queues.
  const std::int32_t result =
      device->control(memory_, context, command, input, inputLength, output, outputLength, false, completion);
  // A synchronous control returns once the device is done with it.
  advanceTo(nowUs_ + completion.latencyUs);
  return finish(r, result);
}

std::int32_t Kernel::ioctlAsync(std::int32_t fd, std::uint32_t command, Addr input, std::uint32_t inputLength,
                                Addr output, std::uint32_t outputLength, std::int32_t queue, std::uint32_t message) {
  if (ended()) return kErrFailed;
  CallRecord* r =
      begin(varn::kIoctlAsync, arg(fd), command, input, inputLength, output, outputLength, arg(queue), message);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  copyBlock(memory_, r, input, inputLength);
  Device* device = impl_->devices.device(fd);
  if (device == nullptr) {
    refuse(r, fd, command, queue, "descriptor not open");
    return finish(r, kErrNoSuchObject);
  }
  if (!impl_->queues.exists(queue)) {
    refuse(r, fd, command, kNoQueue, "no such queue");
    return finish(r, kErrNoSuchObject);
  }
  // Taken before the device is asked, so no command starts without a place for its completion.
  // From here on, each path that schedules no event must release the record.
  const std::int32_t record = impl_->records.acquire();
  if (record < 0) {
    refuse(r, fd, command, queue, "no completion record free");
    return finish(r, kErrWouldBlock);
  }
  Completion completion;
  const ControlContext context{nowUs_};
  const std::int32_t result =
      device->control(memory_, context, command, input, inputLength, output, outputLength, true, completion);
  if (result < 0) {
    impl_->records.release(record);
    refuse(r, fd, command, queue, "the device refused it");
    return finish(r, result);
  }
  // Refused commands returned above and take no sequence number.
  const std::uint32_t seq = ++impl_->asyncCommands;
  // The record gets its final status now, at submission, although the message that points to it
  // arrives only after the latency.
  if (!impl_->records.write(record, seq, completion.status, command)) {
    impl_->records.release(record);
    refuse(r, fd, command, queue, "completion record not writable");
    return finish(r, kErrFailed);
  }
  // The caller still gets the device's success result and learns of the loss only by waiting; the
  // reason filed here then explains the deadlock.
  if (completion.lost) {
    impl_->records.release(record);
    impl_->missing[queue] = "the last device control, command " + hex(command) + " on descriptor " +
                            std::to_string(fd) + ", was lost: its completion is never posted (fault plan)";
    note(r, "completion lost (fault plan)");
    return finish(r, result);
  }
  Event e;
  e.timeUs = nowUs_ + completion.latencyUs;
  e.queue = queue;
  // The message is the address of the completion record, cut to 32 bits, which is how the receiver
  // finds the status.
  e.message = static_cast<std::uint32_t>(impl_->records.address(record));
  e.record = record;
  e.receiveFails = completion.receiveFails;
  e.cpuUs = completion.cpuUs;
  // The record now belongs to the event: deliverNext releases it if the post fails, otherwise
  // receiveMessage does when the message is consumed.
  impl_->events.schedule(e);
  if (r != nullptr) {
    note(r, "status " + std::to_string(completion.status) + " at " + seconds(e.timeUs) +
                (completion.receiveFails ? ", its receive fails (fault plan)" : ""));
  }
  return finish(r, result);
}

// --- dispatch and the run's end

std::int32_t Kernel::call(int service, const std::array<std::uint64_t, 8>& a) {
  // The service list expands to one case per row, so a new row is dispatched without a change
  // here.
  switch (service) {
#define VARN_DISPATCH(Name, handler, number, ...) \
  case varn::k##Name: return callWithWords(*this, &Kernel::handler, a);
    VARN_SERVICES(VARN_DISPATCH)
#undef VARN_DISPATCH
    default: break;
  }
  if (ended()) return kErrFailed;
  // An unknown service goes through the same steps as a known one, with all eight words recorded
  // since its argument count is not known.
  CallRecord* r = begin(service, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  if (const std::optional<std::int32_t> forced = intercepted(r)) return finish(r, *forced);
  note(r, "service not provided by the simulation");
  return finish(r, kErrFailed);
}

void Kernel::halt(std::int32_t status) {
  if (ended()) return;
  exitStatus_ = status;
  end(RunEnd::Exited, "the thread halted in exit(" + std::to_string(status) + ")");
}

// Unlike halt, also keeps the place, and takes r0 as the exit status.
void Kernel::haltElsewhere(std::int32_t r0, const std::string& where) {
  if (ended()) return;
  exitStatus_ = r0;
  haltPlace_ = where;
  end(RunEnd::Exited, "the thread halted " + where + " (r0 " + std::to_string(r0) + ")");
}

// runOnHost calls this when the tool's main comes back by itself; a run that has already ended
// keeps its end and stores no result.
void Kernel::returned(std::int32_t result) {
  if (ended()) return;
  mainResult_ = result;
  end(RunEnd::Returned, "main returned " + std::to_string(result));
}

// Goes through end, so stopping a finished run changes nothing.
void Kernel::stop(RunEnd how, const std::string& message) { end(how, message); }

} // namespace sim
