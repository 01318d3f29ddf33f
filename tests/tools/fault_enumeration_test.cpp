// tests/tools/fault_enumeration_test.cpp - every call of a short run faulted in turn: the
// classification, the cases that fit each call and command, a tool that ignores its mismatches
// caught as silent, and the whole enumeration on the host (varn-sim) and, sampled, the target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h> // pause

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/dvd_command.h"
#include "app/stress_raw_read.h"
#include "libc/stdio/stdio.h"
#include "sys/varn.h"
#include "tests/support/subprocess.h"
#include "tools/console_watch.h" // kPassedLine
#include "tools/fault_enumeration.h"
#include "tools/target_run.h"

using ::testing::HasSubstr;
using ::testing::Not;
using tools::FaultCase;
using tools::Observed;
using tools::Outcome;

namespace {

// The rows of a table that fell in the wrong class, with the table's header.
std::string wrongRows(const std::vector<tools::CaseResult>& results) {
  std::vector<tools::CaseResult> wrong;
  for (const auto& r : results)
    if (tools::wrongClass(r.outcome)) wrong.push_back(r);
  return wrong.empty() ? std::string() : tools::formatTable(wrong);
}

struct ClassifyCase {
  const char* name;
  bool changesData;
  const char* harmlessBecause;
  Observed faulted;
  Outcome outcome;
  const char* how;  // a part of the explanation
};

TEST(FaultEnumeration, Classification) {
  const std::string good = "Iteration 0: Reading 32 bytes from offset 0\nStrings matched\n";
  const Observed untouched{good, 3, "", true};
  const ClassifyCase cases[] = {
      {"another status", false, "", {good + "do_read_stress failed\n", 1, "", true}, Outcome::Detected, "exit 1"},
      {"deadlock", false, "", {good, 5, "deadlock: no message can arrive", true}, Outcome::Detected, "deadlock"},
      {"error line", true, "", {"ERROR - Read command had an error\n" + good, 3, "", true}, Outcome::Detected,
       "ERROR - Read command had an error"},
      {"data changed, nothing said", true, "", {good, 3, "", true}, Outcome::Silent, "bytes changed"},
      {"transcript changed, nothing said", false, "", {"Iteration 0: Reading 32 bytes from offset 4\nStrings matched\n", 3, "", true},
       Outcome::Silent, "line 1"},
      {"unchanged with a reason", false, "the result is not examined", {good, 3, "", true}, Outcome::Harmless,
       "not examined"},
      {"unchanged without a reason", false, "", {good, 3, "", true}, Outcome::Unexplained, "no known reason"},
      {"never applied", false, "the result is not examined", {good, 3, "", false}, Outcome::Unexplained,
       "never applied"},
      // A run that passes where the untouched one did not, with its data or transcript changed, has
      // reported a fault as a success, even if it printed an error line first.
      {"passed after a changed read", true, "",
       {"ERROR - Read command had an error\n" + good + tools::kPassedLine + "\n", 0, "", true}, Outcome::Silent,
       "the run passed (exit 0, was 3) although the section's bytes changed"},
      {"passed with a changed transcript", false, "", {good + tools::kPassedLine + "\n", 0, "", true},
       Outcome::Silent, "passed (exit 0, was 3) although its transcript changed"},
  };
  for (const ClassifyCase& c : cases) {
    FaultCase fault;
    fault.changesData = c.changesData;
    fault.harmlessBecause = c.harmlessBecause;
    const tools::CaseResult r = tools::classify(fault, untouched, c.faulted);
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.how;
    EXPECT_THAT(r.how, HasSubstr(c.how)) << c.name;
  }
}

// The faults that fit each call and command of a small observed run.
TEST(FaultEnumeration, CasesFitTheirCalls) {
  std::vector<sim::CallEvent> calls;
  const auto call = [&](int service, std::int32_t result, std::uint64_t a0 = 0, std::int64_t iteration = -1) {
    sim::CallEvent e;
    e.service = service;
    e.result = result;
    e.args[0] = a0;
    e.iteration = iteration;
    calls.push_back(e);
  };
  std::vector<sim::DriveEvent> commands;
  const auto command = [&](std::uint32_t code, bool async, std::uint64_t index = 0, std::int64_t iteration = -1) {
    sim::DriveEvent e;
    e.command.command = code;
    e.command.index = index;
    e.command.iteration = iteration;
    e.async = async;
    commands.push_back(e);
  };
  call(varn::kCreateMessageQueue, 0);
  call(varn::kCreateMessageQueue, 1);
  call(varn::kCreateTimer, 0);
  call(varn::kReceiveMessage, 0, 1);  // the pause, on sleepQueue
  call(varn::kDestroyTimer, 0);
  call(varn::kOpen, 0);
  call(varn::kIoctl, 0);
  command(dvd::DI_CMD_SETUP, false);
  call(varn::kIoctlAsync, 0);
  command(dvd::DI_CMD_READ_DISK_ID, true);
  call(varn::kReceiveMessage, 0, 0);  // its completion, on replyQueue
  call(varn::kIoctlAsync, 0, 0, 0);
  command(dvd::DI_CMD_RAW_READ, true, 0, 0);
  call(varn::kReceiveMessage, 0, 0, 0);

  std::vector<std::string> ids;
  for (const FaultCase& c : tools::casesOf(calls, commands, 1)) ids.push_back(c.id);
  const std::vector<std::string> expected = {
      "VARN_CreateMessageQueue#0:refused", "VARN_CreateMessageQueue#1:refused",
      "VARN_CreateTimer#0:-1", "VARN_CreateTimer#0:lost",
      "VARN_ReceiveMessage#0:-1", "VARN_DestroyTimer#0:-1",
      "VARN_Open#0:-6", "VARN_Open#0:-5", "VARN_Open#0:-1", "VARN_Open#0:-7",
      "VARN_Ioctl#0:-1", "setup:status=2",
      "VARN_IoctlAsync#0:-1", "disc-id:status=2", "disc-id:status=16", "disc-id:status=3", "disc-id:lost",
      "disc-id:recv-fail", "disc-id:corrupt=0",
      "VARN_ReceiveMessage#1:-1",
      "VARN_IoctlAsync#1:-1", "read#0:status=2", "read#0:status=16", "read#0:status=3", "read#0:lost",
      "read#0:recv-fail", "read#0:corrupt=0",
      "VARN_ReceiveMessage#2:-1",
  };
  EXPECT_EQ(ids, expected);

  const std::vector<FaultCase> cases = tools::casesOf(calls, commands, 1);
  for (const FaultCase& c : cases) {
    // Only a failed or corrupted raw read changes the bytes compared.
    EXPECT_EQ(c.changesData, c.id == "read#0:status=2" || c.id == "read#0:status=16" || c.id == "read#0:status=3" ||
                                 c.id == "read#0:corrupt=0")
        << c.id;
    // A pause's receive may fail unseen; a completion's may not.
    if (c.id == "VARN_ReceiveMessage#0:-1") {
      EXPECT_THAT(c.harmlessBecause, HasSubstr("doSleep"));
    }
    if (c.id == "VARN_ReceiveMessage#1:-1") {
      EXPECT_EQ(c.harmlessBecause, "");
    }
  }
  // Sampling keeps every set-up case and every n-th call or command of the loop.
  const std::vector<FaultCase> sampled = tools::casesOf(calls, commands, 2);
  std::size_t loop = 0;
  for (const FaultCase& c : sampled) loop += c.call.find("iteration 0") != std::string::npos ? 1 : 0;
  EXPECT_EQ(sampled.size() - loop, cases.size() - 8);
  EXPECT_EQ(loop, 2u);  // the raw read's call and its receive; the command between them is left out
}

// A tool that reads its sections and says "Strings matched" whatever it read: the enumeration must
// call its corrupted reads silent.
void pauseOn(std::int32_t queue) {
  const std::int32_t timer = VARN_CreateTimer(2000000, 0, queue, 1);
  VARNMessage message = 0;
  VARN_ReceiveMessage(queue, &message, 0);
  VARN_DestroyTimer(timer);
}
std::int32_t ignoringTool() {
  static VARNMessage replySlots[8], pauseSlots[2];
  VARN_CreateMessageQueue(replySlots, 8);  // queue 0: the tool's replyQueue
  const std::int32_t pause = VARN_CreateMessageQueue(pauseSlots, 2);
  pauseOn(pause);
  const std::int32_t fd = VARN_Open("/dev/di\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    std::uint8_t digest[16];
    dvd::MD5_sum_disk_section(fd, dvd::PATTERN_BASE + 2048 * i, 2048, digest);
    dvd::printf("Strings matched\n");
    pauseOn(pause);
  }
  return 0;
}

TEST(FaultEnumeration, ToolIgnoringItsMismatchesIsSilent) {
  tools::EnumerationSpec spec;
  spec.entry = &ignoringTool;
  spec.jobs = 4;
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.commands, 4u);
  std::size_t corrupted = 0;
  for (const tools::CaseResult& r : e.results) {
    if (r.fault.id.starts_with("read#") && r.fault.id.ends_with(":corrupt=0")) {
      ++corrupted;
      EXPECT_EQ(r.outcome, Outcome::Silent) << r.fault.id << ": " << r.how;
      EXPECT_THAT(r.rerun, ::testing::MatchesRegex(".*--stop-after 2 --fault corrupt=0[^@]*@read#[0-3]")) << r.rerun;
    }
    // A failed read still prints its error line: detected, also in this tool.
    if (r.fault.id.starts_with("read#") && r.fault.id.ends_with(":status=2")) {
      EXPECT_EQ(r.outcome, Outcome::Detected) << r.fault.id << ": " << r.how;
    }
  }
  EXPECT_EQ(corrupted, 4u);
  EXPECT_GT(e.wrong(), 0u);
}

// Tools that read each section twice and see when the two reads differ: one then hangs, one then
// prints the PASSED verdict and returns.
bool twoReadsDiffer(std::int32_t fd, std::uint32_t offset) {
  std::uint8_t first[16], second[16];
  dvd::MD5_sum_disk_section(fd, offset, 1024, first);
  dvd::MD5_sum_disk_section(fd, offset, 1024, second);
  return std::memcmp(first, second, sizeof first) != 0;
}
template <bool kHang>
std::int32_t twoReadTool() {
  static VARNMessage replySlots[8], pauseSlots[2];
  VARN_CreateMessageQueue(replySlots, 8);
  const std::int32_t pause = VARN_CreateMessageQueue(pauseSlots, 2);
  pauseOn(pause);
  const std::int32_t fd = VARN_Open("/dev/di\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0);
  for (std::uint32_t i = 0; i < 2; ++i) {
    if (twoReadsDiffer(fd, dvd::PATTERN_BASE + 2048 * i)) {
      if (kHang) {
        for (;;) ::pause();
      }
      dvd::printf("%s\n", tools::kPassedLine);
      return 0;
    }
    dvd::printf("Strings matched\n");
    pauseOn(pause);
  }
  return 0;
}

// A faulted run that never ends is killed at its time limit and shown as hung, with its re-run
// command; the enumeration goes on to the end.
TEST(FaultEnumeration, ToolHangingOnAFaultIsKilledAndHung) {
  tools::EnumerationSpec spec;
  spec.entry = &twoReadTool<true>;
  spec.jobs = 16;  // the hung runs only sleep: their time limits run out together
  spec.timeLimit = std::chrono::seconds(5);
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.commands, 4u);
  std::size_t corrupted = 0, hung = 0;
  for (const tools::CaseResult& r : e.results) {
    hung += r.outcome == Outcome::Hung;
    if (!(r.fault.id.starts_with("read#") && r.fault.id.ends_with(":corrupt=0"))) continue;
    ++corrupted;
    EXPECT_EQ(r.outcome, Outcome::Hung) << r.fault.id << ": " << r.how;
    EXPECT_EQ(r.how, "no end within 5 s: killed");
    EXPECT_THAT(r.rerun, ::testing::MatchesRegex(".*--stop-after 2 --fault corrupt=0[^@]*@read#[0-3]")) << r.rerun;
    EXPECT_THAT(tools::formatTable({r}), HasSubstr("| HUNG: no end within 5 s: killed"));
  }
  EXPECT_EQ(corrupted, 4u);
  EXPECT_GE(e.wrong(), hung);
  EXPECT_THAT(tools::summaryLine(e), HasSubstr(", " + std::to_string(hung) + " hung"));
  // Every other case ran to its end.
  for (const tools::CaseResult& r : e.results) {
    if (r.outcome != Outcome::Hung) {
      EXPECT_THAT(r.how, Not(HasSubstr("killed"))) << r.fault.id;
    }
  }
}

// A tool that passes on a corrupted read: the exit status changed, but to a pass: silent.
TEST(FaultEnumeration, ToolPassingDespiteACorruptedReadIsSilent) {
  tools::EnumerationSpec spec;
  spec.entry = &twoReadTool<false>;
  spec.jobs = 4;
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_NE(e.untouched.status, 0);
  std::size_t corrupted = 0;
  for (const tools::CaseResult& r : e.results) {
    if (r.fault.id.starts_with("read#") && r.fault.id.ends_with(":corrupt=0")) {
      ++corrupted;
      EXPECT_EQ(r.observed.status, 0) << r.fault.id;
    }
    // No run that passed where the untouched one did not counts as detected.
    if (r.observed.status == 0) {
      EXPECT_EQ(r.outcome, Outcome::Silent) << r.fault.id << ": " << r.how;
      EXPECT_THAT(r.how, HasSubstr("the run passed (exit 0, was " + std::to_string(e.untouched.status) + ")"));
    }
  }
  EXPECT_EQ(corrupted, 4u);
}

// The run stops at iteration 1's first read: that call begins an iteration the run does not cover,
// so it is no case; the cases are the set-up's and iteration 0's.
TEST(FaultEnumeration, TheCallAtWhichTheRunStopsIsNoCase) {
  tools::EnumerationSpec spec;
  spec.entry = &ignoringTool;
  spec.stopAfter = 1;
  spec.jobs = 4;
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.commands, 2u);  // iteration 0's two reads
  ASSERT_FALSE(e.results.empty());
  bool iteration0 = false;
  for (const tools::CaseResult& r : e.results) {
    EXPECT_EQ(r.fault.call.find("iteration 1"), std::string::npos) << r.fault.call;
    iteration0 = iteration0 || r.fault.call.find("iteration 0") != std::string::npos;
  }
  EXPECT_TRUE(iteration0);
}

// The whole enumeration as a user runs it: the set-up and two iterations of the host build, every
// call and command faulted in turn, none silent. On failure the wrong rows are shown.
TEST(FaultEnumeration, HostBuildHasNoSilentRun) {
  const std::vector<std::string> argv = {VARN_SIM, "--enumerate-faults", "--stop-after", "2"};
  const test_support::Result r = test_support::run(argv, test_support::timeLimit(600));
  ASSERT_FALSE(r.timedOut) << test_support::shellLine(argv);
  std::string wrong;
  std::size_t rows = 0;
  std::istringstream lines(r.out);
  std::string header;
  std::getline(lines, header);
  EXPECT_THAT(header, ::testing::StartsWith("call "));
  for (std::string line; std::getline(lines, line);) {
    ++rows;
    if (line.find("| SILENT") != std::string::npos || line.find("| UNEXPLAINED") != std::string::npos ||
        line.find("| HUNG") != std::string::npos)
      wrong += line + "\n";
  }
  EXPECT_EQ(wrong, "") << header << "\n" << wrong;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr(std::to_string(rows) + " faulted runs over "));
  EXPECT_THAT(r.err, HasSubstr(" 0 silent, 0 unexplained, 0 hung"));
  // The set-up's calls alone give dozens of runs; each raw read gives six.
  EXPECT_GT(rows, 600u * 6u);
}

// One case again by its id: its console text, then its row.
TEST(FaultEnumeration, OneCaseByItsId) {
  const std::vector<std::string> argv = {VARN_SIM, "--enumerate-faults=VARN_ReceiveMessage#0:-1", "--stop-after", "1"};
  const test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, ::testing::StartsWith("Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n"
                                           "(doSleep) Done sleeping.\n"));
  EXPECT_THAT(r.out, HasSubstr("VARN_ReceiveMessage #0 (sleepQueue, set-up) | receive failure (-1)"));
  EXPECT_THAT(r.out, HasSubstr("| harmless: doSleep does not examine its receive"));
  EXPECT_THAT(r.err, HasSubstr("1 faulted runs over "));

  const test_support::Result unknown =
      test_support::run({VARN_SIM, "--enumerate-faults=read#99999:lost", "--stop-after", "1"},
                        test_support::timeLimit(120));
  EXPECT_EQ(unknown.status, 2);
  EXPECT_THAT(unknown.err, HasSubstr("no fault case \"read#99999:lost\""));
}

// The emulated target, on a sample of the loop's calls and commands (every set-up call in full).
TEST(FaultEnumeration, TargetSampleHasNoSilentRun) {
  tools::EnumerationSpec spec;
  spec.image = VARN_TARGET_IMAGE;
  spec.loadImage = &tools::loadTarget;
#ifdef DVD_SANITIZED_BUILD
  spec.sampleEvery = 150;  // the sanitizers slow the emulated CPU's hooks tenfold
#else
  spec.sampleEvery = 20;
#endif
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.wrong(), 0u) << wrongRows(e.results);
  // Every set-up call, the target's start-up call among them, and a sample of both iterations.
  bool priority = false;
  std::size_t loop[2] = {0, 0};
  for (const auto& r : e.results) {
    priority = priority || r.fault.id.starts_with("VARN_SetThreadPriority#0");
    for (int i = 0; i < 2; ++i) loop[i] += r.fault.call.find("iteration " + std::to_string(i)) != std::string::npos;
  }
  EXPECT_TRUE(priority);
  EXPECT_GE(loop[0], 5u);
  EXPECT_GE(loop[1], 3u);
}

} // namespace
