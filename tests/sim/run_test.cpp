// tests/sim/run_test.cpp - a run of the tool's host build through sim::Run: the iterations it tells
// from the calls, the stop after N iterations (0 included, and a run that ends before it), the
// progress, what its observers see, and faulting the k-th call of a service.
#include "sim/run.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/dvd_command.h"
#include "app/stress_raw_read.h" // dvd::main
#include "tests/app/fresh_process.h"
#include "tests/app/world.h" // kSetupLines, kOpenOk, matchedIteration, sectionOf
#include "sys/varn.h"

namespace {

using sim::RunEnd;
using testing_support::inFreshProcess;
using testing_support::kOpenOk;
using testing_support::kSetupLines;

sim::FaultPlan planOf(const char* rules) {
  sim::FaultPlan plan;
  std::string error;
  EXPECT_TRUE(sim::parseFaultRule(rules, plan, error)) << error;
  return plan;
}

// Everything an observer can see, kept.
struct Recorder final : sim::RunObserver {
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
  std::string text;
  std::vector<std::uint32_t> done;
  void call(const sim::CallEvent& e) override { calls.push_back(e); }
  void driveCommand(const sim::DriveEvent& e) override { commands.push_back(e); }
  void console(const std::string& batch) override { text += batch; }
  void progress(std::uint32_t iterations, std::uint64_t) override { done.push_back(iterations); }
};

struct Outcome {
  sim::RunResult result;
  std::string passed;  // the text the sink received
  std::string printed; // the text the console kept
  std::size_t requests = 0;  // SYS_WRITE0 requests the console served
  std::size_t kept = 0;      // the batches it kept of them
  sim::DriveStats stats;
};

Outcome runWith(sim::RunSpec spec, Recorder* recorder = nullptr) {
  Outcome o;
  spec.entry = &dvd::main;
  spec.sink = [&o](const std::string& text) { o.passed += text; };
  if (recorder != nullptr) spec.observers.push_back(recorder);
  sim::Run run(std::move(spec));
  o.result = run.run();
  o.printed = run.console().text();
  o.requests = run.console().requests();
  o.kept = run.console().batches().size();
  o.stats = run.drive().stats();
  return o;
}

TEST(Run, StopAfterNEndsOnceIterationsZeroToNMinusOneAreComplete) {
  for (std::uint32_t n : {1u, 2u, 3u}) {
    SCOPED_TRACE(n);
    inFreshProcess([n] {
      sim::RunSpec spec;
      spec.stopAfter = n;
      Recorder recorder;
      const Outcome o = runWith(std::move(spec), &recorder);
      EXPECT_EQ(o.result.end, RunEnd::Stopped) << o.result.message;
      EXPECT_EQ(o.result.iterationsDone, n);
      EXPECT_EQ(o.result.iteration, static_cast<std::int64_t>(n));
      // The drive never serves iteration n's first read: the run stops as it is handed over.
      std::uint64_t reads = 0;
      for (std::uint32_t i = 0; i < n; ++i) reads += testing_support::sectionOf(static_cast<int>(i)).chunks();
      EXPECT_EQ(o.stats.rawReads, reads);
      std::string expected = kSetupLines + kOpenOk;
      for (std::uint32_t i = 0; i < n; ++i) expected += testing_support::matchedIteration(static_cast<int>(i));
      EXPECT_EQ(o.passed, expected);
      EXPECT_EQ(o.printed, expected);
      EXPECT_EQ(recorder.text, expected);
      // One progress report per pause: the start delay's, then each iteration's.
      std::vector<std::uint32_t> progress;
      for (std::uint32_t i = 0; i <= n; ++i) progress.push_back(i);
      EXPECT_EQ(recorder.done, progress);
      // The pauses are the only time that passes beyond the reads: 10 s, then 2 s per iteration.
      EXPECT_GE(o.result.virtualUs, 10000000u + 2000000u * n);
    });
  }
}

// The stop before iteration 0 ends the run as the drive is handed iteration 0's first read: the
// drive serves none, and iteration 0's first line, already printed, is withheld from the sink and
// taken back from the console.
TEST(Run, StopAfterZeroWithholdsIterationZerosFirstLine) {
  inFreshProcess([] {
    sim::RunSpec spec;
    spec.stopAfter = 0;
    Recorder recorder;
    const Outcome o = runWith(std::move(spec), &recorder);
    EXPECT_EQ(o.result.end, RunEnd::Stopped) << o.result.message;
    EXPECT_EQ(o.result.iterationsDone, 0u);
    EXPECT_EQ(o.result.iteration, 0);
    EXPECT_EQ(o.passed, kSetupLines + kOpenOk);
    EXPECT_EQ(recorder.text, o.passed);
    EXPECT_EQ(o.printed, o.passed);
    EXPECT_GT(o.requests, o.kept) << "iteration 0's first line was printed";
    EXPECT_EQ(o.stats.rawReads, 0u);
    EXPECT_TRUE(recorder.commands.size() == 2u);  // the set-up command and the disc-ID read
  });
}

// A run that the tool ends before the stop is reached keeps all of its text and its own end: with
// no reply queue the kernel refuses every raw read before the drive sees it.
TEST(Run, StopAfterZeroNeverReachedLeavesTheToolsVerdict) {
  inFreshProcess([] {
    sim::RunSpec spec;
    spec.stopAfter = 0;
    spec.plan = planOf("queue#0=-1,destroy-returns");
    const Outcome o = runWith(std::move(spec));
    EXPECT_EQ(o.result.end, RunEnd::Exited) << o.result.message;
    EXPECT_EQ(o.passed, o.printed);
    EXPECT_TRUE(o.passed.ends_with("Strings differ\ndo_read_stress failed\nexit(0) called\n")) << o.passed;
    EXPECT_EQ(o.stats.rawReads, 0u);
  });
}

// Each call and command carries the iteration it belongs to: -1 for the set-up stage, i for
// iteration i's reads and its pause; the drive numbers the chunks of each iteration from 0.
TEST(Run, ObserversSeeEveryCallAndCommandWithItsIteration) {
  inFreshProcess([] {
    sim::RunSpec spec;
    spec.stopAfter = 2;
    spec.record = true;
    Recorder recorder;
    spec.entry = &dvd::main;
    spec.observers.push_back(&recorder);
    sim::Run run(std::move(spec));
    const sim::RunResult result = run.run();
    EXPECT_EQ(result.end, RunEnd::Stopped);

    // The observer saw the kernel's calls, in order, with the kernel's own results.
    const std::vector<sim::CallRecord>& records = run.kernel().calls();
    ASSERT_EQ(recorder.calls.size(), records.size());
    for (std::size_t k = 0; k < records.size(); ++k) {
      EXPECT_EQ(recorder.calls[k].service, records[k].service) << k;
      EXPECT_EQ(recorder.calls[k].args, records[k].args) << k;
      EXPECT_EQ(recorder.calls[k].result, records[k].result) << k;
      EXPECT_EQ(recorder.calls[k].timeUs, records[k].timeUs) << k;
    }

    // Set-up until the first raw read; then iteration 0's reads, its pause, iteration 1's, and the
    // call of iteration 2's first read, at which the run stopped.
    std::map<std::int64_t, int> reads, pauses;
    bool stressBegun = false;
    for (const sim::CallEvent& e : recorder.calls) {
      const bool raw = e.service == varn::kIoctlAsync && e.args[1] == dvd::DI_CMD_RAW_READ;
      stressBegun = stressBegun || raw;
      EXPECT_EQ(e.iteration >= 0, stressBegun) << "service " << e.service;
      if (raw) ++reads[e.iteration];
      if (stressBegun && e.service == varn::kCreateTimer) ++pauses[e.iteration];
    }
    const std::map<std::int64_t, int> expectedReads = {
        {0, static_cast<int>(testing_support::sectionOf(0).chunks())},
        {1, static_cast<int>(testing_support::sectionOf(1).chunks())},
        {2, 1}};
    EXPECT_EQ(reads, expectedReads);
    EXPECT_EQ(pauses, (std::map<std::int64_t, int>{{0, 1}, {1, 1}}));

    // The drive's commands: the set-up, the disc ID, then the raw reads chunk by chunk; the drive
    // never served the read at which the run stopped.
    ASSERT_EQ(recorder.commands.size(), 2u + expectedReads.at(0) + expectedReads.at(1));
    EXPECT_EQ(recorder.commands[0].command.command, dvd::DI_CMD_SETUP);
    EXPECT_FALSE(recorder.commands[0].async);
    EXPECT_EQ(recorder.commands[1].command.command, dvd::DI_CMD_READ_DISK_ID);
    std::uint32_t expectedChunk = 0;
    std::int64_t lastIteration = 0;
    for (std::size_t k = 2; k < recorder.commands.size(); ++k) {
      const sim::CommandTrace& t = recorder.commands[k].command;
      if (t.iteration != lastIteration) {
        EXPECT_EQ(t.iteration, lastIteration + 1);
        lastIteration = t.iteration;
        expectedChunk = 0;
      }
      EXPECT_EQ(t.chunk, expectedChunk++) << k;
      EXPECT_EQ(t.index, k - 2);
      EXPECT_EQ(t.status, dvd::DI_STATUS_DONE);
      EXPECT_EQ(recorder.commands[k].completion.status, dvd::DI_STATUS_DONE);
      const testing_support::Section s = testing_support::sectionOf(static_cast<int>(t.iteration));
      EXPECT_EQ(t.offset, sim::kPatternBase + s.offset + 1024u * t.chunk) << k;
    }
  });
}

// The k-th call of a service faulted: the call returns the value and does nothing else. Faulting
// the first queue creation is what the plan's queue#0 rule does, so the two runs print the same;
// a faulted raw read posts no completion, so the receive that waits for it deadlocks.
TEST(Run, CallFaultsHitTheKthCallOfAService) {
  inFreshProcess([] {
    sim::RunSpec byFault;
    byFault.callFaults.push_back({varn::kCreateMessageQueue, 0, -1});
    Recorder recorder;
    const Outcome faulted = runWith(std::move(byFault), &recorder);
    sim::RunSpec byPlan;
    byPlan.plan = planOf("queue#0=-1");
    const Outcome planned = runWith(std::move(byPlan));
    EXPECT_EQ(faulted.passed, "Can't create reply queue - exit\n");
    EXPECT_EQ(faulted.passed, planned.passed);
    EXPECT_EQ(faulted.result.end, planned.result.end);
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_TRUE(recorder.calls[0].faulted);
    EXPECT_EQ(recorder.calls[0].result, -1);
  });
  inFreshProcess([] {
    sim::RunSpec spec;
    spec.callFaults.push_back({varn::kIoctlAsync, 3, 0});  // after the disc ID, raw reads 0 and 1
    const Outcome o = runWith(std::move(spec));
    EXPECT_EQ(o.result.end, RunEnd::Deadlock) << o.result.message;
    EXPECT_EQ(o.stats.rawReads, 2u);
    EXPECT_EQ(o.result.iteration, 0);
  });
}

TEST(Run, NothingToRunIsAFaultNotACrash) {
  sim::Run run(sim::RunSpec{});
  const sim::RunResult result = run.run();
  EXPECT_EQ(result.end, RunEnd::Fault);
  EXPECT_NE(result.message.find("nothing to run"), std::string::npos) << result.message;
}

// The loop's sections as the run knows them, against the pattern words read straight off the disc.
TEST(Run, LoopSectionsFollowThePatternsWords) {
  sim::LoopSections sections;
  for (int i = 0; i < 64; ++i) {
    const sim::Section s = sections.next();
    const testing_support::Section d = testing_support::sectionOf(i);
    EXPECT_EQ(s.size, d.size) << i;
    EXPECT_EQ(s.offset, d.offset) << i;
  }
  EXPECT_EQ(testing_support::sectionOf(0).size, 393440u);
  EXPECT_EQ(testing_support::sectionOf(0).chunks(), 385u);
}

} // namespace
