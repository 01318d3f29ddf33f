// tests/tools/varn_sim_test.cpp - varn-sim as users run it: exit statuses and exact output streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim/fault_plan.h" // faultSyntaxHelp
#include "sim/pattern.h"    // kTestDiscSize
#include "tests/support/subprocess.h"
#include "tests/tools/transcript.h"
#include "tests/tools/varn_sim_run.h"

namespace {

using test_support::Result;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::EndsWith;

using tools_test::varnSim;

std::size_t lineCount(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// A fresh folder under the test's temporary directory, removed with its files.
class TempDir {
 public:
  TempDir() {
    std::string pattern = ::testing::TempDir() + "varn_sim_test.XXXXXX";
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(VarnSimSections, FirstIterationsAreTheKnownOnes) {
  // The transcript helper derives the sections from the disc; these are the published first ones.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> known = {
      {393440, 739980}, {222752, 9096480}, {513632, 22152936}, {501920, 63544356}};
  for (int i = 0; i < static_cast<int>(known.size()); ++i) {
    EXPECT_EQ(tools_test::section(i).size, known[i].first) << i;
    EXPECT_EQ(tools_test::section(i).offset, known[i].second) << i;
  }
  EXPECT_EQ(tools_test::patternMd5(739980, 393440), "b8a95499f3f09d6b19ade058b64c5db0");
}

TEST(VarnSim, StopAfterThreePrintsIterationsZeroToTwoWhole) {
  const Result r = varnSim({"--stop-after", "3"});
  EXPECT_EQ(r.out, tools_test::transcript(3));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 3);
}

TEST(VarnSim, StopAfterZeroPrintsOnlyTheSetUp) {
  const Result r = varnSim({"--stop-after", "0"});
  EXPECT_EQ(r.out, tools_test::setupLines());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 3);
}

TEST(VarnSim, CorruptedReadFailsTheRunAtThatIteration) {
  const Result r = varnSim({"--fault", "corrupt=5@iter#1"});
  const std::string before = tools_test::transcript(1);
  ASSERT_THAT(r.out, StartsWith(before));
  const std::string rest = r.out.substr(before.size());
  EXPECT_THAT(rest, StartsWith("Iteration 1: Reading 222752 bytes from offset 9096480\n"));
  EXPECT_THAT(rest, EndsWith("Strings differ\ndo_read_stress failed\n"));
  // Both sums are printed and they differ; the expected one is the pattern's.
  const std::string expected = tools_test::patternMd5(9096480, 222752);
  EXPECT_THAT(rest, HasSubstr("Rand MD5 Sum: " + expected + "\n"));
  EXPECT_THAT(rest, ::testing::Not(HasSubstr("Disk MD5 Sum: " + expected + "\n")));
  EXPECT_EQ(r.status, 1);
}

// How a run ends decides the exit status; one that ends without a verdict says why on standard error.
TEST(VarnSim, EachWayOfEndingHasItsStatus) {
  const std::string setup = tools_test::setupLines();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string outEnd;  // the end of standard output
    std::string err;     // the start of standard error
  };
  const Case cases[] = {
      // main returns after a refused open.
      {{"--fault", "open=-6"}, 4, "(doSleep) Done sleeping.\n() Error: pathname does not exist\n",
       "varn-sim: the tool's main returned 0 without a verdict\n"},
      // The thread is destroyed after the disc-ID read failed; the failure line has no line end.
      {{"--fault", "status=2@disc-id"}, 4, setup + "ERROR - Command had an error\nRead Disk ID FAILED - exiting!!!",
       "varn-sim: the tool's thread was destroyed without a verdict\n"},
      {{"--fault", "queue#0=-1"}, 4, "Can't create reply queue - exit\n",
       "varn-sim: the tool's thread was destroyed without a verdict\n"},
      // A completion that never comes, a pause timer that never fires.
      {{"--fault", "lost@iter#0.3"}, 5, "Iteration 0: Reading 393440 bytes from offset 739980\n", "varn-sim: deadlock: "},
      {{"--fault", "timer-lost#1"}, 5, tools_test::transcript(1).substr(0, tools_test::transcript(1).size() -
                                                                                 std::strlen("(doSleep) Done sleeping.\n")),
       "varn-sim: deadlock: "},
      // The verdict decides even when the thread survives its destruction and halts in exit.
      {{"--fault", "corrupt=5@iter#0,destroy-returns"}, 1, "Strings differ\ndo_read_stress failed\nexit(0) called\n", ""},
  };
  for (const Case& c : cases) {
    const Result r = varnSim(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_THAT(r.out, EndsWith(c.outEnd)) << what;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << what;
    } else {
      EXPECT_THAT(r.err, StartsWith(c.err)) << what;
      EXPECT_EQ(lineCount(r.err), 1u) << what << ": " << r.err;
    }
  }
}

// A random plan names its seed and how to replay it; its concrete rules, as the dry run prints them
// and --plan-out writes them, replay the run exactly.
TEST(VarnSim, RandomPlanIsPrintedAndReplays) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string planFile = dir.path() + "/plan.txt";
  const Result r = varnSim({"--fault", "random:7:0.05:3", "--stop-after", "3", "--plan-out", planFile});
  EXPECT_EQ(r.err, "varn-sim: random faults, seed 7, rate 0.05, iterations 0 to 2; replay: --fault random:7:0.05:3\n");
  const Result planned = varnSim({"--fault", "random:7:0.05:3", "--stop-after", "3", "--dry-run"});
  EXPECT_EQ(planned.status, 0);
  std::string rules = planned.out;
  ASSERT_FALSE(rules.empty());
  const Result written = test_support::run({"/bin/cat", planFile});
  EXPECT_EQ(written.out, rules);
  std::replace(rules.begin(), rules.end(), '\n', ',');
  rules.pop_back();
  const Result replay = varnSim({"--fault", rules, "--stop-after", "3"});
  EXPECT_EQ(replay.out, r.out);
  EXPECT_EQ(replay.status, r.status);
  EXPECT_EQ(replay.err, "");
  EXPECT_EQ(varnSim({"--fault", "random:7:0.05:3", "--stop-after", "3"}).out, r.out);
}

// With standard error on a terminal the progress line is drawn there, cleared at the end, and
// nothing of it reaches standard output.
TEST(VarnSim, ProgressLineStaysOnTheTerminal) {
  test_support::RunOptions terminal;
  terminal.stderrTerminal = true;
  Result r = test_support::run({VARN_SIM, "--stop-after", "3"}, terminal);
  EXPECT_NE(test_support::takeSummary(r.err), "");  // the line after the progress line is cleared
  EXPECT_EQ(r.out, tools_test::transcript(3));
  EXPECT_EQ(r.status, 3);
  EXPECT_THAT(r.err, StartsWith("\riteration 0/3, virtual time 10s"));
  // Cleared: carriage return, spaces over the line, carriage return; nothing after it.
  const std::size_t lastLine = r.err.rfind("\r", r.err.size() - 2);
  ASSERT_NE(lastLine, std::string::npos);
  const std::string clearing = r.err.substr(lastLine + 1);
  EXPECT_EQ(clearing, std::string(clearing.size() - 1, ' ') + "\r");
  EXPECT_EQ(r.err.find('\n'), std::string::npos);
}

// The emulated ARM image prints what the host build prints and ends the same ways.
TEST(VarnSim, TargetImageGivesTheSameRun) {
  if (::access(VARN_TARGET_IMAGE, R_OK) != 0) GTEST_SKIP() << "no target image at " VARN_TARGET_IMAGE;
  const Result stopped = varnSim({"--target", VARN_TARGET_IMAGE, "--stop-after", "2"});
  EXPECT_EQ(stopped.out, tools_test::transcript(2));
  EXPECT_EQ(stopped.err, "");
  EXPECT_EQ(stopped.status, 3);

  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--fault", "corrupt=5@iter#1"}, {"--fault", "lost@iter#0.3"}, {"--fault", "open=-6"},
           {"--fault", "corrupt=5@iter#0,destroy-returns"}}) {
    std::vector<std::string> onTarget = args;
    onTarget.insert(onTarget.end(), {"--target", VARN_TARGET_IMAGE});
    const Result host = varnSim(args);
    const Result target = varnSim(onTarget);
    const std::string what = ::testing::PrintToString(args);
    EXPECT_EQ(target.out, host.out) << what;
    EXPECT_EQ(target.status, host.status) << what;
  }
}

// An image that breaks the target's rules ends as a runner fault (the test image stores single bytes
// into the low memory region through its copy routine).
TEST(VarnSim, MisbehavingImageIsARunnerFault) {
  if (::access(VARN_BAD_COPY_IMAGE, R_OK) != 0) GTEST_SKIP() << "no test image at " VARN_BAD_COPY_IMAGE;
  const Result r = varnSim({"--target", VARN_BAD_COPY_IMAGE});
  EXPECT_EQ(r.status, 6);
  EXPECT_THAT(r.err, StartsWith("varn-sim: the emulated image misbehaved: "));
  EXPECT_EQ(lineCount(r.err), 1u) << r.err;
}

TEST(VarnSim, HelpListsOptionsFaultSyntaxAndExitStatuses) {
  const Result r = varnSim({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* part : {"--disc", "--realtime", "--stop-after", "--fault", "--target", "--progress", "--quiet",
                           "--plan-out", "--dry-run", "(at least 0x40BFFDC bytes)", "Exit status", "130"}) {
    EXPECT_THAT(r.out, HasSubstr(part));
  }
  EXPECT_THAT(r.out, HasSubstr(sim::faultSyntaxHelp()));
  EXPECT_EQ(r.err, "");
}

// Console text that cannot be written is not a clean run, whatever the tool printed.
TEST(VarnSim, UnwritableStandardOutputIsItsOwnStatus) {
  Result r = test_support::run({"/bin/sh", "-c", std::string("exec '") + VARN_SIM + "' --stop-after 1 > /dev/full"});
  EXPECT_THAT(test_support::takeSummary(r.err), StartsWith("varn-sim: standard output lost: "));
  EXPECT_EQ(r.status, 7);
  EXPECT_THAT(r.err, StartsWith("varn-sim: could not write standard output: "));
  EXPECT_EQ(lineCount(r.err), 1u);
}

// Every bad usage: exit 2, nothing on standard output, one line on standard error naming the problem.
TEST(VarnSim, BadUsageIsOneLineAndStatusTwo) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string small = dir.path() + "/small.img";
  {
    const int fd = ::open(small.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(sim::kTestDiscSize - 1)), 0);
    ::close(fd);
  }
  const std::string unreadable = dir.path() + "/unreadable.img";
  {
    const int fd = ::open(unreadable.c_str(), O_CREAT | O_WRONLY, 0000);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  struct Case {
    std::vector<std::string> args;
    const char* mentions;
  };
  std::vector<Case> cases = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--stop-after", "-1"}, "--stop-after"},
      {{"--stop-after", "100001"}, "--stop-after"},
      {{"--stop-after", "three"}, "--stop-after"},
      {{"--stop-after"}, "--stop-after"},
      {{"--fault", "no-such-rule!"}, "no-such-rule!"},
      {{"--fault", "corrupt=5@iter#1", "--fault", "@@"}, "@@"},
      {{"--disc", dir.path() + "/missing.img"}, "missing.img"},
      {{"--disc", dir.path()}, "directory"},
      {{"--disc", small}, "too small"},
      {{"--target", dir.path() + "/missing.elf"}, "--target"},
  };
  // Root reads a file whatever its mode bits.
  if (::geteuid() != 0) cases.push_back({{"--disc", unreadable}, "unreadable.img"});
  for (const Case& c : cases) {
    const Result r = varnSim(c.args);
    const std::string what = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(lineCount(r.err), 1u) << what << ": " << r.err;
    EXPECT_THAT(r.err, StartsWith("varn-sim: ")) << what;
    EXPECT_THAT(r.err, HasSubstr(c.mentions)) << what << ": " << r.err;
  }
}

TEST(VarnSim, ImageMadeByVarnDiscGivesTheBuiltInTranscript) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string image = dir.path() + "/test.img";
  const Result made = test_support::run({VARN_DISC, "make", image});
  ASSERT_EQ(made.status, 0) << made.err;

  const Result builtIn = varnSim({"--stop-after", "2"});
  const Result fromImage = varnSim({"--disc", image, "--stop-after", "2"});
  EXPECT_EQ(fromImage.out, builtIn.out);
  EXPECT_EQ(fromImage.out, tools_test::transcript(2));
  EXPECT_EQ(fromImage.err, "");
  EXPECT_EQ(fromImage.status, 3);
}

} // namespace
