// tests/sim/kernel_test.cpp - the simulated kernel called directly: queues, timers on the virtual
// clock, deadlocks, descriptors, thread end, the stop, the call record and dispatch by number.
#include "sim/kernel.h"

#include <gtest/gtest.h>

#include <chrono>

#include "sys/varn.h"

namespace {

using sim::Addr;
using sim::Completion;
using sim::ControlContext;
using sim::HostMemory;
using sim::Kernel;
using sim::KernelConfig;
using sim::RunEnd;
using sim::toAddr;

// A device that completes every control with a status and latency the test chooses, and remembers
// what it was given.
class FakeDevice : public sim::Device {
 public:
  // Copied out on every control, so a test sets it before the command it should shape; commands
  // already completed keep what they were given.
  Completion answer;
  // What control itself returns, separate from answer.status: a synchronous ioctl hands it to the
  // caller, while the status travels in the completion record.
  std::int32_t result = 0;
  int controls = 0;
  ControlContext lastContext;
  std::uint32_t lastCommand = 0;

  // The memory, block and buffer arguments are ignored, so tests may pass null buffers or
  // half-filled blocks, and no output buffer is written.
  std::int32_t control(sim::Memory&, const ControlContext& context, std::uint32_t command, Addr, std::uint32_t, Addr,
                       std::uint32_t, bool, Completion& completion) override {
    ++controls;
    lastContext = context;
    lastCommand = command;
    // The whole answer goes out at once: status, latency, and the lost and receiveFails flags, so
    // fields a test leaves alone keep their defaults.
    completion = answer;
    return result;
  }
};

// GoogleTest builds a fresh fixture for each test, so slots and message start at zero. Each test
// makes its own kernel, because the fault plan and the other settings are given to its
// constructor.
struct KernelTest : ::testing::Test {
  HostMemory memory;
  // Queue storage belongs to the caller, and the kernel writes messages straight into these
  // arrays, which is why tests can check them after a receive.
  std::uint32_t slots0[8] = {};
  std::uint32_t slots1[2] = {};
  std::uint32_t message = 0;

  // n must not exceed the length of the array passed in, as the kernel sees only an address. The
  // ids count the queues actually created, from 0.
  std::int32_t queue(Kernel& k, std::uint32_t* slots, std::uint32_t n) { return k.createMessageQueue(toAddr(slots), n); }
  // With flags 0 the call blocks by moving the virtual clock to the next events; with 1 it returns
  // kErrWouldBlock on an empty queue and leaves the clock alone.
  std::int32_t receive(Kernel& k, std::int32_t q, std::uint32_t flags = 0) {
    return k.receiveMessage(q, toAddr(&message), flags);
  }
  // An asynchronous raw-read control without a data buffer: all the kernel itself looks at.
  std::uint8_t rawReadBlock[32] = {0xA8};
  // msg is only the last argument of the call. What the queue later delivers is the address of a
  // completion record, not msg.
  std::int32_t rawRead(Kernel& k, std::int32_t fd, std::int32_t q, std::uint32_t msg = 0) {
    return k.ioctlAsync(fd, 0xA8, toAddr(rawReadBlock), 32, 0, 0, q, msg);
  }
};

TEST_F(KernelTest, QueueIsFifoWithTiesInPostingOrderAndSlotsInCallersStorage) {
  Kernel k(memory);
  // Three slots for three messages fill the ring exactly, so the fourth message lands at index 3
  // mod 3 = 0.
  const std::int32_t q = queue(k, slots0, 3);
  ASSERT_EQ(q, 0);
  k.createTimer(5, 0, q, 0xA);
  k.createTimer(5, 0, q, 0xB);
  k.createTimer(5, 0, q, 0xC);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 0xAu);
  EXPECT_EQ(k.nowUs(), 5u);
  // All three came due together and sit in the caller's slots, in order.
  EXPECT_EQ(slots0[0], 0xAu);
  EXPECT_EQ(slots0[1], 0xBu);
  EXPECT_EQ(slots0[2], 0xCu);
  // The first receive delivered all three, so this one and the next take what is already queued.
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 0xBu);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 0xCu);
  // The ring wraps: the next message goes into slot 0 again.
  k.createTimer(1, 0, q, 0xD);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 0xDu);
  EXPECT_EQ(slots0[0], 0xDu);
}

TEST_F(KernelTest, PostToFullQueueIsDroppedAndNamedInTheDeadlock) {
  Kernel k(memory);
  // Two slots against three timers due at 10 us: messages 1 and 2 fill the queue and the third
  // finds no room.
  const std::int32_t q = queue(k, slots1, 2);
  k.createTimer(10, 0, q, 1);
  k.createTimer(10, 0, q, 2);
  k.createTimer(10, 0, q, 3);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 1u);
  EXPECT_EQ(k.droppedPosts(), 1u);
  EXPECT_EQ(slots1[0], 1u);  // the dropped message overwrote nothing
  EXPECT_EQ(slots1[1], 2u);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 2u);
  // Both queued messages are gone and no event is pending, so this blocking receive can never
  // finish; the kernel ends the run and fails the call.
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  // Timer ids start at 0, so timer 2 is the one that carried message 3, and 10 us is printed as
  // 0.000010 s.
  EXPECT_NE(k.endMessage().find("the message of timer 2 was dropped at 0.000010 s: queue 0 was full"),
            std::string::npos)
      << k.endMessage();
}

TEST_F(KernelTest, ErrorsOfReceiveAndCreation) {
  Kernel k(memory);
  const std::int32_t q = queue(k, slots0, 8);
  // The calls run in list order while the array is being built; the loop below only compares their
  // results. Queue 0 is the only queue, so ids 5, 9 and -3 name nothing.
  struct Case {
    const char* what;
    std::int32_t got;
    std::int32_t want;
  } cases[] = {
      {"non-blocking receive on an empty queue", receive(k, q, 1), sim::kErrWouldBlock},
      {"receive on a queue that does not exist", receive(k, 5), sim::kErrNoSuchObject},
      {"receive on a negative queue", receive(k, -3), sim::kErrNoSuchObject},
      {"queue of no slots", k.createMessageQueue(toAddr(slots1), 0), sim::kErrInvalid},
      {"queue over null storage", k.createMessageQueue(0, 4), sim::kErrInvalid},
      {"timer on a queue that does not exist", k.createTimer(1, 0, 9, 0), sim::kErrNoSuchObject},
      {"destroy of a timer that does not exist", k.destroyTimer(42), sim::kErrNoSuchObject},
      {"thread other than the caller", k.destroyThread(3, 0), sim::kErrNoSuchObject},
      {"unknown path", k.open(toAddr("/dev/xx"), 0), varn::kErrNoSuchPath},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // A failed call is reported to the caller only; none of the cases above may end the run.
  EXPECT_FALSE(k.ended());
  // A pending, not yet due event does not satisfy a non-blocking receive nor move the clock.
  k.createTimer(100, 0, q, 7);
  EXPECT_EQ(receive(k, q, 1), sim::kErrWouldBlock);
  EXPECT_EQ(k.nowUs(), 0u);
  // A message variable that cannot be written leaves the message queued.
  EXPECT_EQ(k.receiveMessage(q, 0, 0), sim::kErrInvalid);
  // The refused receive had already waited for the timer at 100 us and let its message be queued,
  // so a non-blocking receive now finds it.
  EXPECT_EQ(receive(k, q, 1), 0);
  EXPECT_EQ(message, 7u);
}

TEST_F(KernelTest, BlockingReceiveAdvancesThroughEventsInTimeOrder) {
  Kernel k(memory);
  const std::int32_t q0 = queue(k, slots0, 8);
  const std::int32_t q1 = queue(k, slots1, 2);
  k.createTimer(300, 0, q1, 0x300);
  k.createTimer(100, 0, q0, 0x100);
  // Waiting on q1 until 300 us passes the event at 100 us, which belongs to q0. Events are handled
  // in time order whichever queue is waited on, not in the order the timers were made.
  ASSERT_EQ(receive(k, q1), 0);
  EXPECT_EQ(message, 0x300u);
  EXPECT_EQ(k.nowUs(), 300u);
  // The earlier event for the other queue was delivered on the way.
  EXPECT_EQ(slots0[0], 0x100u);
  ASSERT_EQ(receive(k, q0), 0);
  EXPECT_EQ(message, 0x100u);
  // The message was already waiting, so taking it costs no virtual time.
  EXPECT_EQ(k.nowUs(), 300u);
  // The tool's pause: 32-bit microseconds, from the timer's creation.
  const std::int32_t t = k.createTimer(10000000, 0, q1, 0xDEADDEAD);
  ASSERT_EQ(receive(k, q1), 0);
  // The delay counts from the timer's creation at 300 us: 300 + 10000000 = 10000300.
  EXPECT_EQ(k.nowUs(), 10000300u);
  EXPECT_EQ(message, 0xDEADDEADu);
  EXPECT_EQ(k.destroyTimer(t), 0);  // a fired one-shot can still be destroyed
}

TEST_F(KernelTest, DestroyedTimerNeverFiresAndFiredOneShotDoesNotRepeat) {
  Kernel k(memory);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t once = k.createTimer(50, 0, q, 1);
  const std::int32_t gone = k.createTimer(60, 0, q, 2);
  EXPECT_EQ(k.destroyTimer(gone), 0);
  // The id is no longer valid after the first destroy, so a second one fails instead of passing
  // quietly.
  EXPECT_EQ(k.destroyTimer(gone), sim::kErrNoSuchObject);
  ASSERT_EQ(receive(k, q), 0);
  EXPECT_EQ(message, 1u);
  EXPECT_EQ(k.nowUs(), 50u);
  // Timer 0 has fired and has no period, and timer 1 is destroyed, so nothing is left that could
  // post.
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  // The text is compared whole, so a change to the kernel's wording must be made here too. It
  // blames timer 1, as timer 0 did deliver its message.
  EXPECT_EQ(k.endMessage(),
            "VARN_ReceiveMessage on queue 0 waits for a message that can never arrive (virtual time 0.000050 s); "
            "timer 1 was destroyed before it fired");
  // The failed wait does not move the clock to 60 us, where the destroyed timer would have been
  // due.
  EXPECT_EQ(k.nowUs(), 50u);
  (void)once;
}

TEST_F(KernelTest, PeriodicTimerRearms) {
  Kernel k(memory);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t t = k.createTimer(100, 40, q, 9);
  // The first expiry is 100 us after creation and later ones follow at the period of 40: 100, 140,
  // 180.
  for (std::uint64_t want : {100u, 140u, 180u}) {
    ASSERT_EQ(receive(k, q), 0);
    EXPECT_EQ(k.nowUs(), want);
  }
  // Needed for the deadlock below: a live periodic timer always has a next expiry, and the receive
  // would succeed at 220 us.
  k.destroyTimer(t);
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
}

TEST_F(KernelTest, RefusedOpenLeavesTheToolWithAnUnboundDescriptorAndTheDeadlockSaysSo) {
  KernelConfig config;
  // The device is registered below, so the failure of the open comes from this fault alone.
  config.faults.openRefuse = -7;
  Kernel k(memory, config);
  FakeDevice device;
  k.registerDevice("/dev/di", &device);
  const std::int32_t reply = queue(k, slots0, 8);
  const std::int32_t sleep = queue(k, slots1, 2);
  // The tool's pause of ten seconds. It moves the clock to 10000000 us, which is why the deadlock
  // text further down says 10.000000 s.
  const std::int32_t t = k.createTimer(10000000, 0, sleep, 0xDEADDEAD);
  ASSERT_EQ(receive(k, sleep), 0);
  k.destroyTimer(t);
  char path[32] = "/dev/di";
  const std::int32_t fd = k.open(toAddr(path), 0);
  ASSERT_EQ(fd, -7);
  std::uint8_t block[32] = {0x86};
  // The value -7 was returned but never bound to a device, so the kernel refuses the control
  // before the device sees it.
  EXPECT_EQ(k.ioctl(fd, 0x86, toAddr(block), 32, 0, 0), sim::kErrNoSuchObject);
  block[0] = 0x70;
  std::uint8_t id[32];
  // The refusal comes back as the call's own result and posts nothing to the reply queue, so a
  // tool that ignores it waits forever.
  EXPECT_EQ(k.ioctlAsync(fd, 0x70, toAddr(block), 32, toAddr(id), 32, reply, 0), sim::kErrNoSuchObject);
  EXPECT_EQ(device.controls, 0);
  // The synchronous and the asynchronous control both count, while lastRefusal keeps just the
  // later one, command 0x70.
  EXPECT_EQ(k.refusedControls(), 2u);
  EXPECT_EQ(k.lastRefusal(), "the last device control, command 0x70 on descriptor -7, was refused: descriptor not open");
  EXPECT_EQ(receive(k, reply), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  EXPECT_EQ(k.endMessage(),
            "VARN_ReceiveMessage on queue 0 waits for a message that can never arrive (virtual time 10.000000 s); "
            "the last device control, command 0x70 on descriptor -7, was refused: descriptor not open");
  // Once the run has ended, nothing more happens.
  EXPECT_EQ(k.createTimer(1, 0, sleep, 0), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
}

TEST_F(KernelTest, OpenDescriptorFaultBindsTheChosenValue) {
  // Zero, two negative values that look like errors, and a large one. Unlike a refused open, this
  // fault binds the value, so a control on -7 reaches the device here.
  for (std::int32_t chosen : {0, -2, -7, 12345}) {
    KernelConfig config;
    config.faults.openDescriptor = chosen;
    Kernel k(memory, config);
    FakeDevice device;
    k.registerDevice("/dev/di", &device);
    EXPECT_EQ(k.open(toAddr("/dev/di"), 0), chosen);
    std::uint8_t block[32] = {0x86};
    EXPECT_EQ(k.ioctl(chosen, 0x86, toAddr(block), 32, 0, 0), 0);
    EXPECT_EQ(device.controls, 1) << chosen;
    EXPECT_EQ(k.refusedControls(), 0u);
  }
}

TEST_F(KernelTest, PlainOpenHandsOutLowestFreeDescriptors) {
  Kernel k(memory);
  FakeDevice device;
  k.registerDevice("/dev/di", &device);
  EXPECT_EQ(k.open(toAddr("/dev/di"), 0), 0);
  EXPECT_EQ(k.open(toAddr("/dev/di"), 0), 1);
  // The path must match the registered name exactly; a trailing slash makes it unknown.
  EXPECT_EQ(k.open(toAddr("/dev/di/"), 0), varn::kErrNoSuchPath);
}

TEST_F(KernelTest, QueueCreationFaultsByCreationOrder) {
  KernelConfig config;
  // Each pair is a creation's index, counted from 0 over all attempts, and the result it returns.
  config.faults.queueCreate = {{0, -1}, {1, -22}};
  Kernel k(memory, config);
  EXPECT_EQ(queue(k, slots0, 8), -1);
  EXPECT_EQ(queue(k, slots1, 2), -22);
  // Failed creations use up an index in the fault plan but no queue id, so the first real queue
  // still gets id 0.
  EXPECT_EQ(queue(k, slots1, 2), 0);  // the third creation is the first that creates a queue
}

TEST_F(KernelTest, LostTimerDeadlocksNamingTheTimer) {
  KernelConfig config;
  // Timers are chosen by id, which follows creation order: timer 0 works normally and timer 1 is
  // lost.
  config.faults.lostTimers = {1};
  Kernel k(memory, config);
  const std::int32_t q = queue(k, slots1, 2);
  const std::int32_t first = k.createTimer(10, 0, q, 1);  // timer 0 fires
  ASSERT_EQ(receive(k, q), 0);
  k.destroyTimer(first);
  // Creation still succeeds and returns the next id, so the caller gets no sign of the loss until
  // it waits.
  EXPECT_EQ(k.createTimer(10, 0, q, 2), 1);
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  EXPECT_NE(k.endMessage().find("timer 1 was lost: it never fires (fault plan)"), std::string::npos) << k.endMessage();
}

// An observer that sees each call before and after the kernel's work, can fault chosen calls and
// stops the run at the n-th timer destroy, as a run does.
struct Watcher : sim::CallObserver {
  // Must be set before stopAtDestroy can be reached, since afterCall calls stop through it.
  Kernel* kernel = nullptr;
  // Counted from 1. The counter is raised before it is compared, so the default of 0 does not
  // match the first destroy or those after it.
  unsigned stopAtDestroy = 0;
  unsigned destroys = 0;
  int faultService = -1;
  std::int32_t faultResult = 0;
  std::vector<std::string> seen;
  // A returned value becomes the call's result and the kernel skips its work; nullopt lets the
  // call go through.
  std::optional<std::int32_t> beforeCall(int service, const std::array<std::uint64_t, 8>&) override {
    seen.push_back("before " + std::to_string(service));
    if (service == faultService) return faultResult;
    return std::nullopt;
  }
  // Runs for faulted calls as well, with the fault's value as result. Only the first argument is
  // noted, in decimal.
  void afterCall(int service, const std::array<std::uint64_t, 8>& args, std::int32_t result) override {
    seen.push_back("after " + std::to_string(service) + " " + std::to_string(args[0]) + " = " + std::to_string(result));
    // The service test comes first, so other calls do not raise the counter. The result is not
    // looked at, so a destroy that fails counts too.
    if (service == varn::kDestroyTimer && ++destroys == stopAtDestroy) kernel->stop(RunEnd::Stopped, "stopped");
  }
};

TEST_F(KernelTest, ObserverSeesEveryCallAndStopsTheRunAfterTheNthDestroysWork) {
  KernelConfig config;
  config.record = true;
  Kernel k(memory, config);
  Watcher w;
  w.kernel = &k;
  w.stopAtDestroy = 2;
  k.setObserver(&w);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t a = k.createTimer(10, 0, q, 1);
  const std::int32_t b = k.createTimer(20, 0, q, 2);
  EXPECT_EQ(k.destroyTimer(a), 0);
  EXPECT_FALSE(k.ended());
  // The stop happens in afterCall, once the timer is gone, so the call still returns its own 0
  // although the run has ended.
  EXPECT_EQ(k.destroyTimer(b), 0);
  EXPECT_EQ(k.end(), RunEnd::Stopped);
  EXPECT_EQ(k.endMessage(), "stopped");
  // After the end, calls are refused and not seen.
  EXPECT_EQ(k.createTimer(10, 0, q, 3), sim::kErrFailed);
  const std::string create = std::to_string(varn::kCreateTimer), destroy = std::to_string(varn::kDestroyTimer);
  const std::vector<std::string> expected = {
      "before " + std::to_string(varn::kCreateMessageQueue),
      "after " + std::to_string(varn::kCreateMessageQueue) + " " + std::to_string(toAddr(slots0)) + " = 0",
      "before " + create, "after " + create + " 10 = 0",
      "before " + create, "after " + create + " 20 = 1",
      "before " + destroy, "after " + destroy + " 0 = 0",
      "before " + destroy, "after " + destroy + " 1 = 0",
  };
  // Five calls give ten entries; the sixth, made after the stop, appears neither here nor in the
  // kernel's record.
  EXPECT_EQ(w.seen, expected);
  EXPECT_EQ(k.calls().size(), 5u);
}

TEST_F(KernelTest, ObserverFaultsACallWhichThenDoesNothing) {
  KernelConfig config;
  config.record = true;
  Kernel k(memory, config);
  Watcher w;
  w.kernel = &k;
  w.faultService = varn::kCreateTimer;
  w.faultResult = -9;
  k.setObserver(&w);
  const std::int32_t q = queue(k, slots0, 8);
  EXPECT_EQ(k.createTimer(10, 0, q, 1), -9);
  // No timer was made: nothing can post to the queue.
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  // Guards the indexing below, since an ASSERT leaves the test at once where an EXPECT would carry
  // on past the end.
  ASSERT_GE(k.calls().size(), 2u);
  EXPECT_EQ(k.calls()[1].result, -9);
  EXPECT_NE(k.calls()[1].note.find("faulted"), std::string::npos) << k.calls()[1].note;
  // Entries 0 and 1 belong to the queue's creation and 2 is the timer's before, so 3 is the
  // timer's after; a faulted call is still reported with its result.
  EXPECT_EQ(w.seen[3], "after " + std::to_string(varn::kCreateTimer) + " 10 = -9");
}

TEST_F(KernelTest, DestroyThreadEndsTheRunOrReturnsWhenTold) {
  {
    Kernel k(memory);
    // Called directly, the kernel returns to its caller even as it ends the run, so the end has to
    // be read from end(). Leaving the tool on the spot is checked through runOnHost.
    EXPECT_EQ(k.destroyThread(0, 0), 0);
    EXPECT_EQ(k.end(), RunEnd::DestroyedThread);
  }
  {
    KernelConfig config;
    // The call reports the same 0 in both cases, so only ended() and the note in the record tell
    // them apart.
    config.faults.destroyReturns = true;
    config.record = true;
    Kernel k(memory, config);
    EXPECT_EQ(k.destroyThread(0, 0), 0);
    EXPECT_FALSE(k.ended());
    ASSERT_EQ(k.calls().size(), 1u);
    EXPECT_EQ(k.calls()[0].service, varn::kDestroyThread);
    EXPECT_NE(k.calls()[0].note.find("returned"), std::string::npos);
  }
}

TEST_F(KernelTest, AsyncControlPostsOneCompletionPointingAtItsRecord) {
  Kernel k(memory);
  FakeDevice device;
  device.answer.status = 16;
  device.answer.latencyUs = 500;
  k.registerDevice("/dev/di", &device);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  ASSERT_EQ(rawRead(k, fd, q, 0x1234), 0);
  ASSERT_EQ(receive(k, q), 0);
  // The control was made at 0, so its completion comes due after the device's latency of 500 us,
  // and the blocking receive moves the clock there.
  EXPECT_EQ(k.nowUs(), 500u);
  // The message is a 32-bit pointer to the record: word 0 the sequence number, word 1 the status.
  const auto* record = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(message));
  EXPECT_EQ(record[0], 1u);
  EXPECT_EQ(record[1], 16u);
  EXPECT_EQ(device.lastCommand, 0xA8u);
  // Exactly one completion per command.
  EXPECT_EQ(receive(k, q, 1), sim::kErrWouldBlock);
  // Affects the second command only, so the two records must differ in status: 16 in the first and
  // 1 in the second.
  device.answer.status = 1;
  // Passes the first record's address as the message argument; the second completion must
  // nevertheless get a record of its own.
  ASSERT_EQ(rawRead(k, fd, q, message), 0);
  ASSERT_EQ(receive(k, q), 0);
  const auto* second = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(message));
  EXPECT_NE(second, record);  // a fresh record; the old one is not rewritten
  EXPECT_EQ(second[0], 2u);
  EXPECT_EQ(second[1], 1u);
  EXPECT_EQ(record[1], 16u);
}

TEST_F(KernelTest, ReceiveFailsConsumesTheCompletionAndStoresNothing) {
  Kernel k(memory);
  FakeDevice device;
  device.answer.receiveFails = true;
  k.registerDevice("/dev/di", &device);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  rawRead(k, fd, q);
  // A marker value: if the failing receive stored anything, the check after it would show the
  // change.
  message = 0x5555;
  EXPECT_EQ(receive(k, q), -1);
  EXPECT_EQ(message, 0x5555u);
  // The failed receive used up the completion, so the queue is empty and a retry would not find
  // it.
  EXPECT_EQ(receive(k, q, 1), sim::kErrWouldBlock);
}

TEST_F(KernelTest, LostCompletionDeadlocksNamingTheControl) {
  Kernel k(memory);
  FakeDevice device;
  device.answer.lost = true;
  k.registerDevice("/dev/di", &device);
  const std::int32_t q = queue(k, slots0, 8);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  // The command itself is accepted, and only its completion never arrives, so the loss shows up at
  // the receive.
  rawRead(k, fd, q);
  EXPECT_EQ(receive(k, q), sim::kErrFailed);
  EXPECT_EQ(k.end(), RunEnd::Deadlock);
  EXPECT_NE(k.endMessage().find("the last device control, command 0xA8 on descriptor 0, was lost"), std::string::npos)
      << k.endMessage();
}

TEST_F(KernelTest, NoRecordIsReusedWhileItsMessageIsOutstanding) {
  Kernel k(memory);
  FakeDevice device;
  k.registerDevice("/dev/di", &device);
  // With 100 slots the queue has room for every completion, so the limit met at the 65th command
  // comes from the 64 records and not from a full queue.
  std::uint32_t big[100] = {};
  const std::int32_t q = queue(k, big, 100);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(rawRead(k, fd, q), 0) << i;
  // Every record holds an undelivered completion: a 65th command is refused rather than reuse one.
  EXPECT_EQ(rawRead(k, fd, q), sim::kErrWouldBlock);
  // Collects record addresses: 64 different ones prove that no two outstanding completions shared
  // a record.
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 64; ++i) {
    ASSERT_EQ(receive(k, q), 0);
    const auto* record = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(message));
    // Completions arrive in the order of their commands, with sequence numbers from 1 to 64.
    EXPECT_EQ(record[0], static_cast<std::uint32_t>(i + 1));
    seen.insert(message);
  }
  EXPECT_EQ(seen.size(), 64u);
  // Once the messages have been received their records may be used again, so the command refused
  // before is now accepted.
  EXPECT_EQ(rawRead(k, fd, q), 0);
}

TEST_F(KernelTest, SyncControlTakesTheDevicesLatencyAndDeliversWhatCameDue) {
  Kernel k(memory);
  FakeDevice device;
  device.answer.latencyUs = 200;
  device.result = 5;
  k.registerDevice("/dev/di", &device);
  const std::int32_t q = queue(k, slots0, 8);
  // Due at 100 us, in the middle of the control's 200 us, so it must be delivered while the caller
  // is inside the ioctl.
  k.createTimer(100, 0, q, 1);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  std::uint8_t block[32] = {0x86};
  EXPECT_EQ(k.ioctl(fd, 0x86, toAddr(block), 32, 0, 0), 5);
  EXPECT_EQ(k.nowUs(), 200u);
  // A non-blocking receive does not advance the clock, so success here shows the message was
  // queued during the control.
  EXPECT_EQ(receive(k, q, 1), 0);
  EXPECT_EQ(device.lastContext.nowUs, 0u);  // the time the control was made
}

TEST_F(KernelTest, RecordKeepsArgumentsResultsTimesAndBlocks) {
  KernelConfig config;
  config.record = true;
  Kernel k(memory, config);
  FakeDevice device;
  k.registerDevice("/dev/di", &device);
  const std::int32_t q = queue(k, slots0, 8);
  k.setThreadPriority(0, 11);
  const std::int32_t t = k.createTimer(1000, 0, q, 0xDEADDEAD);
  receive(k, q);
  k.destroyTimer(t);
  const std::int32_t fd = k.open(toAddr("/dev/di"), 0);
  std::uint8_t block[32] = {};
  block[0] = 0x70;
  block[4] = 0xAB;
  std::uint8_t id[32];
  k.ioctlAsync(fd, 0x70, toAddr(block), 32, toAddr(id), 32, q, 77);
  block[0] = 0x11;  // the record's copy was taken at the call
  // A reference to the live record, not a copy, so the destroy made near the end of the test shows
  // up in calls.back().
  const auto& calls = k.calls();
  ASSERT_EQ(calls.size(), 7u);
  EXPECT_EQ(calls[0].service, varn::kCreateMessageQueue);
  EXPECT_EQ(calls[0].args[0], toAddr(slots0));
  EXPECT_EQ(calls[0].args[1], 8u);
  EXPECT_EQ(calls[1].service, varn::kSetThreadPriority);
  EXPECT_EQ(calls[1].args[1], 11u);
  EXPECT_EQ(calls[2].service, varn::kCreateTimer);
  EXPECT_EQ(calls[2].args[0], 1000u);
  EXPECT_EQ(calls[2].args[3], 0xDEADDEADu);
  EXPECT_EQ(calls[3].service, varn::kReceiveMessage);
  EXPECT_EQ(calls[3].timeUs, 0u);  // the time the call was made
  // This is the destroy; the receive before it moved the clock to 1000 us. A call is stamped with
  // its start time, so the wait shows up only in the next entry.
  EXPECT_EQ(calls[4].timeUs, 1000u);
  EXPECT_EQ(calls[5].service, varn::kOpen);
  EXPECT_EQ(calls[5].result, fd);
  const sim::CallRecord& io = calls[6];
  EXPECT_EQ(io.service, varn::kIoctlAsync);
  EXPECT_EQ(io.args[0], 0u);
  EXPECT_EQ(io.args[1], 0x70u);
  EXPECT_EQ(io.args[4], toAddr(id));
  EXPECT_EQ(io.args[6], static_cast<std::uint64_t>(q));
  EXPECT_EQ(io.args[7], 77u);
  ASSERT_TRUE(io.hasBlock);
  EXPECT_EQ(io.block[0], 0x70);
  EXPECT_EQ(io.block[4], 0xAB);
  // Negative arguments are kept sign-extended.
  k.destroyTimer(-5);
  // The record holds 64-bit words, so -5 must be widened with its sign; zero-extended it would
  // read back as 4294967291.
  EXPECT_EQ(static_cast<std::int64_t>(calls.back().args[0]), -5);
  EXPECT_EQ(calls.back().result, sim::kErrNoSuchObject);
}

TEST_F(KernelTest, RecordIsOffByDefault) {
  Kernel k(memory);
  queue(k, slots0, 8);
  EXPECT_TRUE(k.calls().empty());
}

TEST_F(KernelTest, CallDispatchesByServiceNumber) {
  KernelConfig config;
  config.record = true;
  Kernel k(memory, config);
  // Cleared again before most calls, so words left from one service do not reach the next as
  // arguments.
  std::array<std::uint64_t, 8> args{};
  args[0] = toAddr(slots1);
  args[1] = 2;
  EXPECT_EQ(k.call(varn::kCreateMessageQueue, args), 0);
  args = {};
  args[0] = 50;
  args[2] = 0;
  args[3] = 0xDEADDEAD;
  EXPECT_EQ(k.call(varn::kCreateTimer, args), 0);
  args = {};
  args[0] = 0;
  args[1] = toAddr(&message);
  EXPECT_EQ(k.call(varn::kReceiveMessage, args), 0);
  EXPECT_EQ(message, 0xDEADDEADu);
  EXPECT_EQ(k.nowUs(), 50u);
  // Signed arguments arrive as 32-bit words.
  args = {};
  // The 32-bit pattern of -5. Dispatch has to read it as signed, so that the record matches the
  // one a direct destroyTimer(-5) leaves.
  args[0] = 0xFFFFFFFBu;
  EXPECT_EQ(k.call(varn::kDestroyTimer, args), sim::kErrNoSuchObject);
  EXPECT_EQ(static_cast<std::int64_t>(k.calls().back().args[0]), -5);
  // The call fails with -1 but is still recorded under the number it was made with.
  EXPECT_EQ(k.call(5, args), -1);
  EXPECT_EQ(k.calls().back().service, 5);
  args = {};
  EXPECT_EQ(k.call(varn::kDestroyThread, args), 0);
  EXPECT_EQ(k.end(), RunEnd::DestroyedThread);
}

TEST_F(KernelTest, HaltReturnAndStopEndTheRunOnce) {
  {
    Kernel k(memory);
    k.halt(-3);
    EXPECT_EQ(k.end(), RunEnd::Exited);
    EXPECT_EQ(k.exitStatus(), -3);
    k.returned(4);  // the first end stands
    EXPECT_EQ(k.end(), RunEnd::Exited);
    // Still the initial 0 and not 4: a return reported after the halt changes neither the end nor
    // the result.
    EXPECT_EQ(k.mainResult(), 0);
  }
  {
    Kernel k(memory);
    k.returned(0);
    EXPECT_EQ(k.end(), RunEnd::Returned);
  }
  {
    Kernel k(memory);
    k.stop(RunEnd::Fault, "budget spent");
    EXPECT_EQ(k.end(), RunEnd::Fault);
    EXPECT_EQ(k.endMessage(), "budget spent");
  }
}

TEST_F(KernelTest, RealTimeModeSleepsForTheVirtualTimeItMoves) {
  KernelConfig config;
  config.realtime = true;
  Kernel k(memory, config);
  const std::int32_t q = queue(k, slots0, 8);
  // 20000 us of virtual time are 20 ms of real time. Creating the timer does not move the clock,
  // so the whole sleep falls after start is taken.
  k.createTimer(20000, 0, q, 1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(receive(k, q), 0);
  // Only a lower bound is checked, because a sleep may last longer on a busy host; steady_clock
  // keeps changes of the system time out of the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

} // namespace
