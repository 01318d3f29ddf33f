// tests/tools/fault_enumeration_test.cpp - every call of a short run faulted in turn: the
// classification by the log checker's reading and the run's end, the cases that fit each call and
// command, the bytes a run sends back, tools that ignore their mismatches, hang or pass on a fault,
// a stop in the middle, and the whole enumeration on the host (varn-sim) and, sampled, the target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h> // pause

#include <chrono>
#include <csignal> // SIGTERM
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "app/dvd_command.h"
#include "app/stress_raw_read.h"
#include "libc/stdio/stdio.h"
#include "sim/loop.h" // sectionOf, LoopSections
#include "sys/varn.h"
#include "tests/support/subprocess.h"
#include "tools/console_check.h"
#include "tools/console_watch.h" // kPassedLine
#include "tools/fault_codec.h"
#include "tools/fault_enumeration.h"
#include "tools/fault_table.h"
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

// The console text of the tool's set-up and iteration 0, as varn-sim prints it when it stops there
// (a run in another process: this one's copy of the tool keeps its static storage untouched).
const std::string& iteration0Log() {
  static const std::string text = [] {
    const test_support::Result r = test_support::run({VARN_SIM, "--stop-after", "1"}, test_support::timeLimit(60));
    EXPECT_EQ(r.status, 3) << r.err;
    return r.out;
  }();
  return text;
}

// `text` with `line` inserted after the first line that starts with `after`.
std::string withLineAfter(const std::string& text, const std::string& after, const std::string& line) {
  const std::size_t at = text.find(after);
  EXPECT_NE(at, std::string::npos) << after;
  const std::size_t end = text.find('\n', at) + 1;
  return text.substr(0, end) + line + "\n" + text.substr(end);
}

// `text` with its first `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A run as the enumeration observes it: the checker reads its text as varn-sim's host build numbers
// its iterations.
Observed observed(const std::string& text, int status, const std::string& end = "", bool applied = true) {
  return Observed{text, status, end, applied, tools::checkConsole(text, report::CheckerOptions{})};
}

struct ClassifyCase {
  const char* name;
  bool changesData;
  const char* harmlessBecause;
  std::string text;
  int status;
  const char* end;
  bool applied;
  Outcome outcome;
  std::string how;  // the whole explanation, or (ending in "...") its start
};

TEST(FaultEnumeration, Classification) {
  const std::string good = iteration0Log();
  ASSERT_THAT(good, HasSubstr("Iteration 0: Reading 393440 bytes from offset 739980\n"));
  const Observed untouched = observed(good, 3);
  ASSERT_EQ(untouched.check.verdict, report::Verdict::Incomplete) << untouched.check.verdictText;
  const std::string readError = "ERROR - Read command had an error";
  const std::string withError = withLineAfter(good, "Iteration 0:", readError);
  const ClassifyCase cases[] = {
      {"another status", false, "", good, 4, "the tool's thread was destroyed without a verdict", true,
       Outcome::Detected, "exit 4, the tool's thread was destroyed without a verdict"},
      {"deadlock after an error line", true, "", withError, 5, "deadlock: no message can arrive", true,
       Outcome::Detected, "exit 5, deadlock: no message can arrive, \"" + readError + "\""},
      {"error line", true, "", withError, 3, "", true, Outcome::Detected, "reported: \"" + readError + "\""},
      {"failed receive", false, "", withLineAfter(good, "Iteration 0:", "Receive error on replyQueue"), 3, "", true,
       Outcome::Detected, "reported: \"Receive error on replyQueue\""},
      {"data changed, nothing said", true, "", good, 3, "", true, Outcome::Silent,
       "the section's bytes changed and the run reported nothing"},
      {"transcript changed, nothing said", false, "",
       replaced(good, "from offset 739980", "from offset 739984"), 3, "", true, Outcome::Silent,
       "the transcript changed unreported at line 5: \"Iteration 0: Reading 393440 bytes from offset 739984\"; "
       "the checker: inconsistent, the log contradicts the pattern or itself at line 5: ..."},
      {"transcript cut short", false, "", good.substr(0, good.find("Running RNG")), 3, "", true, Outcome::Silent,
       "the transcript changed unreported at line 6: it ends early"},
      // Words are not reports: a line that is not the tool's, and a line of the tool's where the tool
      // never prints it, tell nothing, whatever they say.
      {"a foreign line saying error", false, "", withLineAfter(good, "Iteration 0:", "usb 1-1: read error -71"), 3, "",
       true, Outcome::Silent, "the transcript changed unreported at line 6: \"usb 1-1: read error -71\""},
      {"an error line out of place", true, "", withLineAfter(good, "Strings matched", readError), 3, "", true,
       Outcome::Silent,
       "the section's bytes changed and the run reported nothing; the checker: inconsistent, the log contradicts "
       "the pattern or itself at line 11: ..."},
      {"unchanged with a reason", false, "the result is not examined", good, 3, "", true, Outcome::Harmless,
       "the result is not examined"},
      {"unchanged without a reason", false, "", good, 3, "", true, Outcome::Unexplained,
       "transcript and status unchanged, for no known reason"},
      {"never applied", false, "the result is not examined", good, 3, "", false, Outcome::Unexplained,
       "the fault never applied: the run no longer makes this call"},
      // A run that passes where the untouched one did not, with its data or transcript changed, has
      // reported a fault as a success, even if it printed an error line first.
      {"passed after a changed read", true, "", withError + tools::kPassedLine + "\n", 0, "", true, Outcome::Silent,
       "the run passed (exit 0, was 3) although the section's bytes changed"},
      {"passed with a changed transcript", false, "", good + tools::kPassedLine + "\n", 0, "", true, Outcome::Silent,
       "the run passed (exit 0, was 3) although its transcript changed"},
  };
  for (const ClassifyCase& c : cases) {
    FaultCase fault;
    fault.changesData = c.changesData;
    fault.harmlessBecause = c.harmlessBecause;
    const tools::CaseResult r = tools::classify(fault, untouched, observed(c.text, c.status, c.end, c.applied));
    EXPECT_EQ(r.outcome, c.outcome) << c.name << ": " << r.how;
    if (c.how.ends_with("...")) {
      EXPECT_THAT(r.how, ::testing::StartsWith(c.how.substr(0, c.how.size() - 3))) << c.name;
    } else {
      EXPECT_EQ(r.how, c.how) << c.name;
    }
  }
}

// A report the untouched run made already is no detection; another one is.
TEST(FaultEnumeration, OnlyNewReportsDetect) {
  const std::string withError = withLineAfter(iteration0Log(), "Iteration 0:", "ERROR - Read command had an error");
  const Observed untouched = observed(withError, 3);
  ASSERT_EQ(untouched.check.reports.size(), 1u);
  FaultCase fault;
  fault.harmlessBecause = "the result is not examined";
  EXPECT_EQ(tools::classify(fault, untouched, observed(withError, 3)).outcome, Outcome::Harmless);
  const std::string timedOut =
      replaced(withError, "ERROR - Read command had an error", "ERROR - Read command timed out");
  const tools::CaseResult r = tools::classify(fault, untouched, observed(timedOut, 3));
  EXPECT_EQ(r.outcome, Outcome::Detected);
  EXPECT_EQ(r.how, "reported: \"ERROR - Read command timed out\"");
}

// What the checker reports of the tool's own lines: a mismatch by its "Strings differ", read errors
// by their first line, a set-up failure by the line that shows it; a contradiction is no report.
TEST(FaultEnumeration, ConsoleCheckNamesTheToolsReports) {
  const std::string good = iteration0Log();
  const std::string setUp = good.substr(0, good.find("Iteration 0:"));
  // Iteration 0 failed: another disc digest, "Strings differ" and the verdict.
  const std::size_t disk = good.find("Disk MD5 Sum: ") + 14;
  const std::string failed = good.substr(0, disk) + std::string(32, '0') +
                             good.substr(disk + 32, good.find("Strings matched") - disk - 32) +
                             "Strings differ\ndo_read_stress failed\n";
  struct Case {
    const char* name;
    std::string text;
    report::Verdict verdict;
    std::vector<std::string> lines;  // the reports' lines
  } cases[] = {
      {"untouched", good, report::Verdict::Incomplete, {}},
      {"two read errors", withLineAfter(withLineAfter(good, "Iteration 0:", "ERROR - Read command timed out"),
                                        "Iteration 0:", "ERROR - Unknown callback value 0x3"),
       report::Verdict::Incomplete, {"ERROR - Unknown callback value 0x3"}},
      {"open refused", replaced(setUp, "(DVDLowInit) VARN_Open succeeded", "(main) Error: calling thread lacks permission"),
       report::Verdict::Failed, {"(main) Error: calling thread lacks permission"}},
      {"disc-ID read failed", setUp + "ERROR - Command timed out\nRead Disk ID FAILED - exiting!!!",
       report::Verdict::Failed, {"ERROR - Command timed out"}},
      {"mismatch", failed, report::Verdict::Failed, {"Strings differ"}},
      {"mismatch after a read error", withLineAfter(failed, "Iteration 0:", "Receive error on replyQueue"),
       report::Verdict::Failed, {"Receive error on replyQueue", "Strings differ"}},
      {"queue refused", "Can't create reply queue - exit\n", report::Verdict::Failed, {"Can't create reply queue - exit"}},
      {"out of place", withLineAfter(good, "Strings matched", "Strings differ"), report::Verdict::Inconsistent, {}},
  };
  for (const Case& c : cases) {
    const tools::ConsoleCheck check = tools::checkConsole(c.text, report::CheckerOptions{});
    EXPECT_EQ(check.verdict, c.verdict) << c.name << ": " << check.verdictText;
    std::vector<std::string> lines;
    for (const tools::ToolReport& r : check.reports) lines.push_back(r.line);
    EXPECT_EQ(lines, c.lines) << c.name;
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

// The test tools below print what the tool prints, so the checker reads their runs as the tool's,
// but run two iterations whose sections take one or two raw reads each, so their enumerations stay
// small: the first such pair of the stress loop.
std::uint32_t firstSmallIteration() {
  static const std::uint32_t first = [] {
    sim::LoopSections sections;
    sim::Section previous = sections.next();
    for (std::uint32_t i = 1; i < sim::kLoopIterations; ++i) {
      const sim::Section s = sections.next();
      if (previous.size > 0 && s.size > 0 && previous.chunks() <= 2 && s.chunks() <= 2) return previous.iteration;
      previous = s;
    }
    ADD_FAILURE() << "no two small sections in a row";
    return 0u;
  }();
  return first;
}
// The raw reads of the test tools' two iterations.
std::uint32_t smallReads() {
  return sim::sectionOf(firstSmallIteration()).chunks() + sim::sectionOf(firstSmallIteration() + 1).chunks();
}

// A spec for the test tool `entry`: the checker expects its iteration numbers.
tools::EnumerationSpec testToolSpec(std::int32_t (*entry)(), unsigned jobs) {
  tools::EnumerationSpec spec;
  spec.entry = entry;
  spec.jobs = jobs;
  spec.check.firstIteration = firstSmallIteration();
  spec.check.iterations = firstSmallIteration() + 2;
  return spec;
}

// doSleep's calls and lines, on the test tool's own pause queue.
void pauseOn(std::int32_t queue, std::uint32_t seconds) {
  const std::int32_t timer = VARN_CreateTimer(seconds * 1000000, 0, queue, 1);
  dvd::printf("(doSleep) Sleeping for %u seconds.\n", static_cast<unsigned>(seconds));
  VARNMessage message = 0;
  VARN_ReceiveMessage(queue, &message, 0);
  dvd::printf("(doSleep) Done sleeping.\n");
  VARN_DestroyTimer(timer);
}

// The set-up as the tool prints it (without the disc-ID read): returns the open descriptor and the
// pause queue.
std::int32_t setUpLikeTheTool(std::int32_t& pause) {
  static VARNMessage replySlots[8], pauseSlots[2];
  VARN_CreateMessageQueue(replySlots, 8);  // queue 0: the replyQueue the tool's read routine uses
  pause = VARN_CreateMessageQueue(pauseSlots, 2);
  dvd::printf("Stress tests starting in 10 seconds\n");
  pauseOn(pause, 10);
  const std::int32_t fd = VARN_Open("/dev/di\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 0);
  dvd::printf("(DVDLowInit) VARN_Open succeeded\n");
  return fd;
}

void printDigest(const char* label, const std::uint8_t digest[16]) {
  dvd::printf("%s", label);
  for (int i = 0; i < 16; ++i) dvd::printf("%02x", static_cast<unsigned>(digest[i]));
  dvd::printf("\n");
}

// One iteration of a tool that ignores what it read: the section read through the tool's own read
// routine `reads` times, then the pattern's digest printed as both sums, "Strings matched" and the
// pause. Returns false, having printed no more than the iteration line and any error lines, when two
// of the reads gave different digests.
bool ignoringIteration(std::int32_t fd, std::int32_t pause, std::uint32_t i, int reads) {
  const sim::Section s = sim::sectionOf(i);
  dvd::printf("Iteration %u: Reading %u bytes from offset %u\n", static_cast<unsigned>(i),
              static_cast<unsigned>(s.size), static_cast<unsigned>(s.offset));
  std::uint8_t first[16], again[16];
  dvd::MD5_sum_disk_section(fd, dvd::PATTERN_BASE + s.offset, s.size, first);
  for (int k = 1; k < reads; ++k) {
    dvd::MD5_sum_disk_section(fd, dvd::PATTERN_BASE + s.offset, s.size, again);
    if (std::memcmp(first, again, sizeof first) != 0) return false;
  }
  std::uint8_t pattern[16];
  dvd::MD5_sum_rand_sequence(s.offset, s.size, pattern);
  printDigest("Disk MD5 Sum: ", pattern);
  printDigest("Rand MD5 Sum: ", pattern);
  dvd::printf("Strings matched\n");
  pauseOn(pause, 2);
  return true;
}

// A tool that reads its sections and says "Strings matched" whatever it read: the enumeration must
// call its corrupted reads silent.
std::int32_t ignoringTool() {
  std::int32_t pause = 0;
  const std::int32_t fd = setUpLikeTheTool(pause);
  for (std::uint32_t i = 0; i < 2; ++i) ignoringIteration(fd, pause, firstSmallIteration() + i, 1);
  return 0;
}

TEST(FaultEnumeration, ToolIgnoringItsMismatchesIsSilent) {
  const tools::Enumeration e = tools::enumerateFaults(testToolSpec(&ignoringTool, 4));
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.untouched.check.verdict, report::Verdict::Incomplete) << e.untouched.check.verdictText;
  EXPECT_EQ(e.commands, smallReads());
  std::size_t corrupted = 0;
  for (const tools::CaseResult& r : e.results) {
    if (r.fault.id.starts_with("read#") && r.fault.id.ends_with(":corrupt=0")) {
      ++corrupted;
      EXPECT_EQ(r.outcome, Outcome::Silent) << r.fault.id << ": " << r.how;
      EXPECT_THAT(r.rerun, ::testing::MatchesRegex(".*--stop-after 2 --fault corrupt=0[^@]*@read#[0-9]")) << r.rerun;
    }
    // A failed read still prints its error line, which the checker reads as the tool's report:
    // detected, also in this tool.
    if (r.fault.id.starts_with("read#") && r.fault.id.ends_with(":status=2")) {
      EXPECT_EQ(r.outcome, Outcome::Detected) << r.fault.id << ": " << r.how;
      EXPECT_EQ(r.how, "reported: \"ERROR - Read command had an error\"") << r.fault.id;
    }
  }
  EXPECT_EQ(corrupted, smallReads());
  EXPECT_GT(e.wrong(), 0u);
}

// Tools that read each section twice and see when the two reads differ: one then hangs, one then
// prints the PASSED verdict and returns.
template <bool kHang>
std::int32_t twoReadTool() {
  std::int32_t pause = 0;
  const std::int32_t fd = setUpLikeTheTool(pause);
  for (std::uint32_t i = 0; i < 2; ++i) {
    if (ignoringIteration(fd, pause, firstSmallIteration() + i, 2)) continue;
    if (kHang) {
      for (;;) ::pause();
    }
    dvd::printf("%s\n", tools::kPassedLine);
    return 0;
  }
  return 0;
}

// A faulted run that never ends is killed at its time limit and shown as hung, with its re-run
// command; the enumeration goes on to the end.
TEST(FaultEnumeration, ToolHangingOnAFaultIsKilledAndHung) {
  tools::EnumerationSpec spec = testToolSpec(&twoReadTool<true>, 16);  // the hung runs only sleep:
  spec.timeLimit = std::chrono::seconds(5);                             // their limits run out together
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.commands, 2 * smallReads());
  std::size_t corrupted = 0, hung = 0;
  for (const tools::CaseResult& r : e.results) {
    hung += r.outcome == Outcome::Hung;
    if (!(r.fault.id.starts_with("read#") && r.fault.id.ends_with(":corrupt=0"))) continue;
    ++corrupted;
    EXPECT_EQ(r.outcome, Outcome::Hung) << r.fault.id << ": " << r.how;
    EXPECT_EQ(r.how, "no end within 5 s: killed");
    EXPECT_THAT(r.rerun, ::testing::MatchesRegex(".*--stop-after 2 --fault corrupt=0[^@]*@read#[0-9]")) << r.rerun;
    EXPECT_THAT(tools::formatTable({r}), HasSubstr("| HUNG: no end within 5 s: killed"));
  }
  EXPECT_EQ(corrupted, 2 * smallReads());
  EXPECT_GE(e.wrong(), hung);
  EXPECT_THAT(tools::enumerationSummary(e), HasSubstr(", " + std::to_string(hung) + " hung"));
  // Every other case ran to its end.
  for (const tools::CaseResult& r : e.results) {
    if (r.outcome != Outcome::Hung) {
      EXPECT_THAT(r.how, Not(HasSubstr("killed"))) << r.fault.id;
    }
  }
}

// A tool that passes on a corrupted read: the exit status changed, but to a pass: silent.
TEST(FaultEnumeration, ToolPassingDespiteACorruptedReadIsSilent) {
  const tools::Enumeration e = tools::enumerateFaults(testToolSpec(&twoReadTool<false>, 4));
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
  EXPECT_EQ(corrupted, 2 * smallReads());
}

// The run stops at iteration 1's first read: that call begins an iteration the run does not cover,
// so it is no case; the cases are the set-up's and iteration 0's.
TEST(FaultEnumeration, TheCallAtWhichTheRunStopsIsNoCase) {
  tools::EnumerationSpec spec = testToolSpec(&ignoringTool, 4);
  spec.stopAfter = 1;
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.commands, sim::sectionOf(firstSmallIteration()).chunks());  // iteration 0's reads
  ASSERT_FALSE(e.results.empty());
  bool iteration0 = false;
  for (const tools::CaseResult& r : e.results) {
    EXPECT_EQ(r.fault.call.find("iteration 1"), std::string::npos) << r.fault.call;
    iteration0 = iteration0 || r.fault.call.find("iteration 0") != std::string::npos;
  }
  EXPECT_TRUE(iteration0);
}

// Runs the checker cannot read as the tool's (here: iteration numbers it does not expect) cannot be
// classified by it: the enumeration says so and makes no faulted run.
TEST(FaultEnumeration, ALogTheCheckerCannotFollowIsAnError) {
  tools::EnumerationSpec spec = testToolSpec(&ignoringTool, 4);
  spec.check = report::CheckerOptions{};
  const tools::Enumeration e = tools::enumerateFaults(spec);
  EXPECT_EQ(e.error, "the log checker cannot follow the untouched run's console text: the log contradicts the "
                     "pattern or itself at line 5: iteration " + std::to_string(firstSmallIteration()) +
                     " where iteration 0 comes next");
  EXPECT_TRUE(e.results.empty());
}

// A stop signal in the middle: the runs under way are dropped, every result made is kept in case
// order, and the summary says where the enumeration stopped.
TEST(FaultEnumeration, AStopKeepsTheResultsMade) {
  std::size_t made = 0;
  tools::EnumerationSpec spec = testToolSpec(&ignoringTool, 3);
  spec.onResult = [&made](const tools::CaseResult&) { ++made; };
  spec.pendingStop = [&made] { return made >= 5 ? SIGTERM : 0; };
  const tools::Enumeration e = tools::enumerateFaults(spec);
  ASSERT_EQ(e.error, "");
  EXPECT_EQ(e.stoppedBy, SIGTERM);
  ASSERT_EQ(e.results.size(), 5u);
  EXPECT_GT(e.planned, 5u);
  // The results are whole classifications, in the order of the cases.
  std::vector<std::string> ids;
  for (const tools::CaseResult& r : e.results) {
    EXPECT_NE(r.rerun, "") << r.fault.id;
    EXPECT_THAT(r.how, Not(HasSubstr("ended abnormally"))) << r.fault.id;
    ids.push_back(r.fault.id);
  }
  tools::EnumerationSpec whole = testToolSpec(&ignoringTool, 3);
  const tools::Enumeration full = tools::enumerateFaults(whole);
  ASSERT_EQ(full.results.size(), e.planned);
  std::size_t at = 0;
  std::string firstNotRun;
  for (const tools::CaseResult& r : full.results) {
    if (at < ids.size() && r.fault.id == ids[at]) {
      ++at;
    } else if (firstNotRun.empty()) {
      firstNotRun = r.fault.id;
    }
  }
  EXPECT_EQ(at, ids.size()) << "the results are not in case order";
  EXPECT_EQ(e.firstNotRun, firstNotRun);
  EXPECT_THAT(tools::enumerationSummary(e),
              ::testing::StartsWith("stopped by SIGTERM: 5 of " + std::to_string(e.planned) +
                                    " faulted runs made over " + std::to_string(e.calls) + " kernel calls and " +
                                    std::to_string(e.commands) + " drive commands, the first not made " +
                                    firstNotRun + ": "));

  // A stop before the untouched run has ended: no case, and the summary says so.
  tools::EnumerationSpec early = testToolSpec(&ignoringTool, 3);
  early.pendingStop = [] { return SIGINT; };
  const tools::Enumeration none = tools::enumerateFaults(early);
  EXPECT_EQ(none.error, "");
  EXPECT_EQ(none.stoppedBy, SIGINT);
  EXPECT_TRUE(none.results.empty());
  EXPECT_EQ(tools::enumerationSummary(none), "stopped by SIGINT in the untouched run, before any faulted run");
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

// One case again by its id: its console text, then its row. An id that names no case, or none at
// all (an unset variable), is a usage error of one line.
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

  // The table lost on its way out is no clean end.
  const std::string full =
      std::string("exec ") + VARN_SIM + " --enumerate-faults=VARN_ReceiveMessage#0:-1 --stop-after 1 >/dev/full";
  const test_support::Result lost = test_support::run({"/bin/sh", "-c", full}, test_support::timeLimit(120));
  EXPECT_EQ(lost.status, 7) << lost.err;
  EXPECT_THAT(lost.err, ::testing::StartsWith("varn-sim: could not write standard output: No space left on device\n"
                                              "varn-sim: 1 faulted runs over "));

  const struct {
    std::vector<std::string> args;
    const char* err;
  } bad[] = {
      {{"--enumerate-faults=read#99999:lost"},
       "varn-sim: fault enumeration: no fault case \"read#99999:lost\" in a run of 1 iterations\n"},
      {{"--enumerate-faults=read#0:\x1b[2J\xff"},
       "varn-sim: fault enumeration: no fault case \"read#0:\\x1b[2J\\xff\" in a run of 1 iterations\n"},
      {{"--enumerate-faults="}, "varn-sim: --enumerate-faults: the case ID is empty; see --help\n"},
      {{"--enumerate-faults", ""}, "varn-sim: --enumerate-faults: the case ID is empty; see --help\n"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> command = {VARN_SIM};
    command.insert(command.end(), b.args.begin(), b.args.end());
    command.insert(command.end(), {"--stop-after", "1"});
    const test_support::Result u = test_support::run(command, test_support::timeLimit(120));
    EXPECT_EQ(u.status, 2) << test_support::shellLine(command);
    EXPECT_EQ(u.err, b.err) << test_support::shellLine(command);
    EXPECT_EQ(u.out, "") << test_support::shellLine(command);
  }
}

// A stop signal in the middle (timeout(1) signals varn-sim, then its process group): the rows made
// so far, whole, then the summary saying where the enumeration stopped; 128 + the signal.
TEST(FaultEnumeration, AnInterruptedEnumerationKeepsItsRows) {
  const std::vector<std::string> argv = {"/usr/bin/timeout", "--preserve-status", "3", VARN_SIM, "--enumerate-faults",
                                         "--stop-after", "3"};
  const test_support::Result r = test_support::run(argv, test_support::timeLimit(120));
  ASSERT_FALSE(r.timedOut) << test_support::shellLine(argv);
  EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
  std::istringstream lines(r.out);
  std::string header;
  std::getline(lines, header);
  EXPECT_THAT(header, ::testing::StartsWith("call "));
  std::size_t rows = 0, detected = 0, harmless = 0;
  for (std::string line; std::getline(lines, line);) {
    ++rows;
    EXPECT_THAT(line, ::testing::MatchesRegex(".* \\| (detected|harmless): .* \\| varn-sim --stop-after 3 --.*"))
        << line;
    detected += line.find("| detected: ") != std::string::npos;
    harmless += line.find("| harmless: ") != std::string::npos;
  }
  if (rows == 0 && r.err.find("in the untouched run") != std::string::npos) {
    EXPECT_EQ(r.err, "varn-sim: stopped by SIGTERM in the untouched run, before any faulted run\n");
    return;
  }
  EXPECT_THAT(r.err, ::testing::MatchesRegex("varn-sim: stopped by SIGTERM: " + std::to_string(rows) +
                                             " of [0-9]+ faulted runs made over [0-9]+ kernel calls and [0-9]+ drive "
                                             "commands, the first not made [^\n]+: " +
                                             std::to_string(detected) + " detected, " + std::to_string(harmless) +
                                             " harmless, 0 silent, 0 unexplained, 0 hung\n"));
}

// The bytes a run sends back decode to what was sent, and any cut short are refused.
TEST(FaultEnumeration, RunBytesRoundTrip) {
  tools::Observation untouched;
  untouched.observed = Observed{"Stress tests starting in 10 seconds\n", 3, "", true,
                                {report::Verdict::Failed, "a failed run", {{"what", "line"}, {"", "second"}}}};
  sim::CallEvent call;
  call.service = varn::kOpen;
  call.result = -6;
  call.iteration = 1;
  untouched.calls = {call, call};
  sim::DriveEvent command;
  command.command.index = 7;
  untouched.commands = {command};
  const std::string bytes = tools::encodeUntouched(untouched);
  tools::Observation back;
  std::string error;
  ASSERT_TRUE(tools::decodeUntouched(bytes, back, error)) << error;
  EXPECT_EQ(back.observed.text, untouched.observed.text);
  EXPECT_EQ(back.observed.status, 3);
  EXPECT_EQ(back.observed.check, untouched.observed.check);
  ASSERT_EQ(back.calls.size(), 2u);
  EXPECT_EQ(back.calls[1].result, -6);
  ASSERT_EQ(back.commands.size(), 1u);
  EXPECT_EQ(back.commands[0].command.index, 7u);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(tools::decodeUntouched(bytes.substr(0, n), back, error)) << n;
    EXPECT_EQ(error, "the untouched run's report was cut short") << n;
  }

  const std::string faulted = tools::encodeFaulted(untouched.observed);
  Observed observed;
  ASSERT_TRUE(tools::decodeFaulted(faulted, observed, error)) << error;
  EXPECT_EQ(observed.check, untouched.observed.check);
  EXPECT_FALSE(tools::decodeFaulted(faulted + "x", observed, error));
  EXPECT_FALSE(tools::decodeFaulted(faulted.substr(0, faulted.size() - 1), observed, error));

  // A run that could not be made says why.
  EXPECT_FALSE(tools::decodeFaulted(tools::encodeFailure("cannot load the image"), observed, error));
  EXPECT_EQ(error, "cannot load the image");
  EXPECT_FALSE(tools::decodeUntouched(tools::encodeFailure("cannot load the image"), back, error));
  EXPECT_EQ(error, "cannot load the image");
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
