// tests/report/varn_log_test.cpp - varn-log as users run it: verdicts and exit statuses, --disc,
// the JSON report, atomic report files, --follow and the progress line.
#include <fcntl.h>   // posix_openpt
#include <sys/stat.h>
#include <termios.h> // cfmakeraw: the terminal as stty leaves a serial console
#include <unistd.h>

#include <algorithm> // count
#include <csignal>   // SIGINT


#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/report/sim_logs.h"
#include "tests/support/folder.h" // folderEntries: what a run left behind
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::simLog;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;
using ::testing::HasSubstr;
using ::testing::Not;

Result varnLog(std::vector<std::string> args, test_support::RunOptions options = test_support::timeLimit(120)) {
  args.insert(args.begin(), VARN_LOG);
  return test_support::run(args, options);
}

Result shell(const std::string& script, double seconds = 60) {
  return test_support::run({"/bin/sh", "-c", script}, test_support::timeLimit(seconds));
}

std::string quoted(const std::string& s) { return test_support::shellLine({s}); }

TEST(VarnLog, StoppedAndFailedRunsAsDocumented) {
  TempDir dir;
  const std::string a = dir.file("a.log"), b = dir.file("b.log"), page = dir.file("b.html");
  writeFile(a, simLog({"--stop-after", "50"}));
  const Result stopped = varnLog({"check", a});
  EXPECT_EQ(stopped.status, 3) << stopped.err;
  EXPECT_THAT(stopped.out, HasSubstr("verdict: incomplete: a consistent but incomplete log"));
  EXPECT_THAT(stopped.out, HasSubstr("after iteration 49"));
  EXPECT_THAT(stopped.out, HasSubstr("iterations checked: 50 (50 matched)"));
  EXPECT_EQ(stopped.err, "");

  writeFile(b, simLog({"--fault", "corrupt=5@iter#3"}));
  const Result failed = varnLog({"check", b, "--html", page});
  EXPECT_EQ(failed.status, 1) << failed.err;
  EXPECT_THAT(failed.out, HasSubstr("iteration 3 failed"));
  EXPECT_THAT(failed.out, HasSubstr("disc bytes 0x3CD9C24 to 0x3D544C3 (501920 bytes)"));
  EXPECT_THAT(failed.out, HasSubstr("foreign lines: 0"));
  EXPECT_THAT(readFile(page), HasSubstr("<html"));

  // Stray bytes of line noise at the start of a capture are a foreign line, not binary input.
  writeFile(b, std::string("\0\xff\0\n", 4) + simLog({"--fault", "corrupt=5@iter#3"}));
  const Result noisy = varnLog({"check", b});
  EXPECT_EQ(noisy.status, 1) << noisy.err;
  EXPECT_THAT(noisy.out, HasSubstr("foreign lines: 1 (line 1)"));
}

TEST(VarnLog, StandardInputAndAFifo) {
  TempDir dir;
  const std::string log = dir.file("b.log"), fifo = dir.file("fifo");
  writeFile(log, simLog({"--fault", "corrupt=5@iter#3"}));
  const Result piped = shell(std::string(VARN_LOG) + " check - < " + quoted(log));
  EXPECT_EQ(piped.status, 1) << piped.err;
  EXPECT_THAT(piped.out, HasSubstr("log: standard input"));

  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const Result fromFifo = shell("cat " + quoted(log) + " > " + quoted(fifo) + " & " + VARN_LOG + " check " + quoted(fifo));
  EXPECT_FALSE(fromFifo.timedOut);
  EXPECT_EQ(fromFifo.status, 1) << fromFifo.err;
  // --follow on a pipe ends at the writer's end of file, verdict or not.
  const Result followed = shell("head -n 20 " + quoted(log) + " > " + quoted(fifo) + " & " + VARN_LOG +
                                " check --follow " + quoted(fifo));
  EXPECT_FALSE(followed.timedOut);
  EXPECT_EQ(followed.status, 3) << followed.err;
}

// Bad input, as for every front end: tests/tools/front_end_test.cpp's table.

TEST(VarnLog, JsonReportHoldsTheSummaryAndOneRecordPerProblem) {
  TempDir dir;
  const std::string log = dir.file("e.log"), json = dir.file("e.json");
  writeFile(log, "debug host: connected\n" + simLog({"--fault", "status=2@iter#1.3"}));
  const Result r = varnLog({"check", log, "--json", json});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("  line 15: ERROR - Read command had an error\n"));
  const nlohmann::json doc = nlohmann::json::parse(readFile(json));
  const nlohmann::json& s = doc["summary"];
  EXPECT_EQ(s["verdict"], "failed");
  EXPECT_EQ(s["iterationsChecked"], 2);
  EXPECT_EQ(s["failedIteration"], 1);
  EXPECT_EQ(s["readErrorLines"], 1);
  EXPECT_EQ(s["foreignLines"], 1);
  EXPECT_EQ(s["foreignSamples"][0]["line"], 1);
  ASSERT_EQ(doc["problems"].size(), 2u);
  const nlohmann::json& errors = doc["problems"][0];
  EXPECT_EQ(errors["kind"], "read-errors");
  EXPECT_EQ(errors["iteration"], 1);
  EXPECT_EQ(errors["lines"][0]["text"], "ERROR - Read command had an error");
  const nlohmann::json& mismatch = doc["problems"][1];
  EXPECT_EQ(mismatch["kind"], "mismatch");
  EXPECT_EQ(mismatch["discBegin"], 0x40000 + 9096480);
  EXPECT_EQ(mismatch["discEnd"], 0x40000 + 9096480 + 222752);
  EXPECT_EQ(mismatch["lines"][0]["line"], 1 + 4 + 8 + 1);
  // Only the report is left in its folder: no temporary file beside it.
  EXPECT_EQ(test_support::folderEntries(dir.path()).size(), 2u);
}

TEST(VarnLog, DiscImageTellsABadBurnFromAReadFault) {
  TempDir dir;
  const std::string clean = dir.file("clean.img"), damaged = dir.file("damaged.img");
  ASSERT_EQ(test_support::run({VARN_DISC, "make", clean}, test_support::timeLimit(60)).status, 0);
  // Two bytes of iteration 3's section (disc bytes 0x3CD9C24 to 0x3D544C3) differ on the burned disc.
  std::string bytes = readFile(clean);
  bytes[0x3CD9C24 + 1000] ^= 0x10;
  bytes[0x3CD9C24 + 4000] ^= 0x01;
  writeFile(damaged, bytes);

  const std::string burnLog = dir.file("burn.log"), faultLog = dir.file("fault.log");
  writeFile(burnLog, simLog({"--disc", damaged}));
  const Result burn = varnLog({"check", burnLog, "--disc", damaged, "--json", dir.file("burn.json")});
  EXPECT_EQ(burn.status, 1) << burn.err;
  EXPECT_THAT(burn.out, HasSubstr("iteration 3 failed"));
  EXPECT_THAT(burn.out, HasSubstr("first differing disc byte 0x3CDA00C, 2 differing bytes"));
  EXPECT_THAT(burn.out, HasSubstr("bad burn"));
  const nlohmann::json disc = nlohmann::json::parse(readFile(dir.file("burn.json")))["summary"]["disc"];
  EXPECT_EQ(disc["diagnosis"], "disc-differs");
  EXPECT_EQ(disc["firstDifferingByte"], 0x3CD9C24 + 1000);
  EXPECT_EQ(disc["differingBytes"], 2);

  writeFile(faultLog, simLog({"--fault", "corrupt=5@iter#3"}));
  const Result fault = varnLog({"check", faultLog, "--disc", clean});
  EXPECT_EQ(fault.status, 1) << fault.err;
  // The burned image holds the pattern: it cannot tell a bad burn from a read fault.
  EXPECT_THAT(fault.out, HasSubstr("cannot tell a bad burn from a read fault"));
  EXPECT_THAT(fault.out, Not(HasSubstr("(a bad burn)")));
  EXPECT_THAT(fault.out, Not(HasSubstr("(a read fault)")));
  // A dump read back that differs from the pattern can: it does not give the printed digest.
  const Result dump = varnLog({"check", faultLog, "--disc", damaged});
  EXPECT_EQ(dump.status, 1) << dump.err;
  EXPECT_THAT(dump.out, HasSubstr("(a read fault)"));
  EXPECT_THAT(dump.out, Not(HasSubstr("(a bad burn)")));

  // An image that ends inside the failed section cannot tell.
  writeFile(dir.file("short.img"), bytes.substr(0, 0x3CD9C24 + 10));
  EXPECT_THAT(varnLog({"check", burnLog, "--disc", dir.file("short.img")}).out, HasSubstr("ends before the failed section"));
}

TEST(VarnLog, ReportsReplaceTheOldOnesWhole) {
  TempDir dir;
  const std::string log = dir.file("s.log"), json = dir.file("s.json");
  writeFile(log, simLog({"--stop-after", "3"}));
  writeFile(json, "old report");
  EXPECT_EQ(varnLog({"check", log, "--json", json}).status, 3);
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["summary"]["verdict"], "incomplete");
  struct stat info {};
  ASSERT_EQ(::stat(json.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0044, 0044u) << "a report is readable like any new file";
}

TEST(VarnLog, FollowReadsAGrowingLogToItsVerdict) {
  TempDir dir;
  const std::string full = simLog({"--fault", "corrupt=5@iter#3"});
  const std::string log = dir.file("live.log"), rest = dir.file("rest"), json = dir.file("live.json");
  const std::size_t half = full.find("Iteration 2:");
  writeFile(log, full.substr(0, half));
  writeFile(rest, full.substr(half));
  const Result r = shell("{ sleep 1; cat " + quoted(rest) + " >> " + quoted(log) + "; } & exec " + VARN_LOG +
                         " check --follow " + quoted(log) + " --json " + quoted(json));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("2 iterations checked (last 1)"));
  EXPECT_THAT(r.out, HasSubstr("iteration 3 failed"));
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["summary"]["failedIteration"], 3);
}

TEST(VarnLog, FollowStopsOnInterruptWithTheReportsWhole) {
  TempDir dir;
  const std::string log = dir.file("live.log"), json = dir.file("live.json");
  writeFile(log, simLog({"--stop-after", "3"}));
  const Result r = shell(std::string(VARN_LOG) + " check --follow " + quoted(log) + " --json " + quoted(json) +
                         " & pid=$!; sleep 1; kill -INT $pid; wait $pid");
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + 2) << r.err;  // SIGINT
  EXPECT_THAT(r.err, HasSubstr("interrupted"));
  EXPECT_THAT(r.out, HasSubstr("after iteration 2"));
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["summary"]["lastIteration"], 2);
}

TEST(VarnLog, ProgressLineOnlyOnATerminal) {
  TempDir dir;
  const std::string log = dir.file("s.log");
  writeFile(log, simLog({"--stop-after", "3"}));
  test_support::RunOptions terminal = test_support::timeLimit(60);
  terminal.stderrTerminal = true;
  const Result shown = varnLog({"check", log}, terminal);
  EXPECT_EQ(shown.status, 3);
  EXPECT_THAT(shown.err, HasSubstr("varn-log: "));
  EXPECT_THAT(shown.err, HasSubstr("\r"));
  EXPECT_EQ(varnLog({"check", log}).err, "");
}

} // namespace

namespace {

// The JSON report without the one field that says where the expected sections came from, and
// without the facts of the check's own invocation (its command line and times).
nlohmann::json withoutPatternSource(nlohmann::json j) {
  j["summary"].erase("patternSource");
  for (const char* field : {"command", "check", "updated"}) j.erase(field);
  return j;
}

// Each log checked against the verified table (the default) and re-derived: the same status, the
// same summary but for its "pattern:" line, the same report but for its patternSource. The table is
// the one the build made: a check that fell back to re-deriving would fail here.
TEST(VarnLog, TheTableAndReDerivationGiveTheSameCheck) {
  TempDir dir;
  const std::string failedLog = simLog({"--fault", "corrupt=5@iter#3"});
  const struct {
    const char* name;
    std::string text;
    int status;
  } logs[] = {
      {"stopped", simLog({"--stop-after", "5"}), 3},
      {"failed", failedLog, 1},
      {"read errors", simLog({"--fault", "status=2@iter#1.3"}), 1},
      {"a Rand digit changed", report_test::flipLastDigit(failedLog, "Rand MD5 Sum: ", 12), 4},
      {"a Disk MD5 Sum line missing", report_test::replaceLine(failedLog, "Disk MD5 Sum: ", "\x7f", 30), 4},
      {"an iteration skipped", report_test::replaceLine(failedLog, "Iteration 1:", "Iteration 2: Reading 1 bytes from offset 0"), 4},
  };
  const std::string log = dir.file("x.log"), tableJson = dir.file("table.json"), derivedJson = dir.file("derived.json");
  for (const auto& l : logs) {
    SCOPED_TRACE(l.name);
    writeFile(log, l.text);
    const Result table = varnLog({"check", log, "--json", tableJson});
    const Result derived = varnLog({"check", log, "--rederive", "--json", derivedJson});
    EXPECT_EQ(table.status, l.status) << table.err;
    EXPECT_EQ(derived.status, l.status) << derived.err;
    EXPECT_EQ(table.err, "");
    EXPECT_EQ(derived.err, "");
    const nlohmann::json fromTable = nlohmann::json::parse(readFile(tableJson));
    const nlohmann::json fromPattern = nlohmann::json::parse(readFile(derivedJson));
    EXPECT_EQ(fromTable["summary"]["patternSource"], "table");
    EXPECT_EQ(fromPattern["summary"]["patternSource"], "rederived");
    EXPECT_EQ(withoutPatternSource(fromTable), withoutPatternSource(fromPattern));
    const auto withoutPatternLine = [](std::string s) {
      const std::size_t at = s.find("pattern: ");
      if (at != std::string::npos) s.erase(at, s.find('\n', at) + 1 - at);
      return s;
    };
    EXPECT_EQ(withoutPatternLine(table.out), withoutPatternLine(derived.out));
  }
}

// A table that is missing, damaged or another build's is no fault of the log: the check names it on
// standard error, re-derives, and gives the log's own verdict. varn-log finds its table relative to
// itself, so a copy of it in a folder of its own reads the table given there.
TEST(VarnLog, AnUnusableTableIsNamedAndTheCheckReDerives) {
  TempDir dir;
  ASSERT_EQ(::mkdir(dir.file("bin").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("lib").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("lib/varn").c_str(), 0755), 0);
  const std::string program = dir.file("bin/varn-log"), table = dir.file("lib/varn/pattern_table.bin");
  writeFile(program, readFile(VARN_LOG));
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  const std::string log = dir.file("x.log"), json = dir.file("x.json");
  writeFile(log, simLog({"--fault", "corrupt=5@iter#3"}));
  std::string damaged = readFile(VARN_PATTERN_TABLE);
  damaged[64 + 24 * 3 + 8] ^= 0x01; // iteration 3's digest: the failed one, so a missed check shows
  const struct {
    const char* name;
    std::string table; // "" for none at all
    std::string reason;
  } cases[] = {
      {"missing", "", "cannot open it: No such file or directory"},
      {"a digest changed", damaged, "its SHA-256 is "},
      {"cut short", readFile(VARN_PATTERN_TABLE).substr(0, 1000), "it holds 1000 bytes, not 2400064"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(table.c_str());
    if (!c.table.empty()) writeFile(table, c.table);
    const Result r = test_support::run({program, "check", log, "--json", json}, test_support::timeLimit(120));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_THAT(r.err, ::testing::StartsWith("varn-log: warning: the pattern table \"" + table + "\" cannot be used (" +
                                             c.reason));
    EXPECT_THAT(r.err, ::testing::EndsWith("): every section is re-derived from the pattern instead\n"));
    EXPECT_THAT(r.out, HasSubstr("iteration 3 failed"));
    EXPECT_THAT(r.out, HasSubstr("pattern: every section re-derived from the pattern\n"));
    EXPECT_EQ(nlohmann::json::parse(readFile(json))["summary"]["patternSource"], "rederived");
  }
}

} // namespace

namespace {

// A shell function for the --follow tests: waits (polling, 60 s at most) until process $1 has read
// the file $2 to its end, or (with a third argument) until its descriptor of $2 is back at offset 0.
const char* kWaitRead =
    "wait_read() { n=0; while [ $n -lt 1200 ]; do "
    "size=$(stat -c %s \"$2\"); "
    "for f in /proc/$1/fd/*; do "
    "  case \"$(readlink \"$f\")\" in \"$2\"*) "
    "    pos=$(awk '/^pos:/ {print $2}' /proc/$1/fdinfo/${f##*/} 2>/dev/null); "
    "    if [ -n \"$3\" ]; then [ \"$pos\" = 0 ] && return 0; "
    "    elif [ -n \"$pos\" ] && [ \"$pos\" -ge \"$size\" ]; then return 0; fi;; "
    "  esac; done; n=$((n+1)); sleep 0.05; done; return 1; }\n";

// A partial capture (set-up and iteration 0, iteration 1 cut short), then the follow-on action run
// by `then` once varn-log --follow has read it; the whole failed run's log is in $FAILED.
Result followThen(const TempDir& dir, const std::string& then) {
  const std::string& stopped = simLog({"--stop-after", "3"});
  const std::string log = dir.file("live.log"), failed = dir.file("failed.log");
  writeFile(log, stopped.substr(0, stopped.find("Iteration 1:") + 30));
  writeFile(failed, simLog({"--fault", "corrupt=5@iter#3"}));
  const std::string script = std::string(kWaitRead) + "LOG=" + quoted(log) + "; FAILED=" + quoted(failed) + "\n" +
                             VARN_LOG + " check --follow \"$LOG\" --json " + quoted(dir.file("live.json")) + " & pid=$!\n" +
                             "wait_read $pid \"$LOG\" || { kill $pid; exit 99; }\n" + then + "\nwait $pid\n";
  return shell(script, 120);
}

TEST(VarnLog, FollowNoticesATruncatedOrReplacedLogAndFindsTheNewFailure) {
  struct FollowCase {
    const char* name;
    std::string then; // shell text run once varn-log has read the partial capture
    std::string said; // on standard error
    const char* end;  // how run 1 ended, in the JSON report
  };
  const std::vector<FollowCase> table = {
      {"emptied, then a new run written", ": > \"$LOG\"; wait_read $pid \"$LOG\" at-start || exit 98; cat \"$FAILED\" >> \"$LOG\"",
       "was truncated", "truncated"},
      {"renamed away, a new file under the name",
       "mv \"$LOG\" \"$LOG.1\"; cp \"$FAILED\" \"$LOG.new\"; mv \"$LOG.new\" \"$LOG\"", "was replaced by a new file", "replaced"},
      {"the capture restarted mid-run", "cat \"$FAILED\" >> \"$LOG\"", "", "restarted"},
  };
  for (const FollowCase& c : table) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Result r = followThen(dir, c.then);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.status, 1) << r.err;
    if (!c.said.empty()) {
      EXPECT_THAT(r.err, HasSubstr(c.said));
    } else {
      EXPECT_EQ(r.err, "");
    }
    EXPECT_THAT(r.out, HasSubstr("iteration 3 failed"));
    EXPECT_THAT(r.out, HasSubstr("runs: 2, run 2 decides the verdict"));
    const nlohmann::json summary = nlohmann::json::parse(readFile(dir.file("live.json")))["summary"];
    EXPECT_EQ(summary["failedIteration"], 3);
    ASSERT_EQ(summary["runs"].size(), 2u);
    EXPECT_EQ(summary["runs"][0]["end"], c.end);
    EXPECT_EQ(summary["runs"][0]["lastIteration"], 0);
    EXPECT_EQ(summary["decidingRun"], 2);
  }
}

TEST(VarnLog, AStopSignalDuringAPlainCheckIsAnInterruptedCheck) {
  // The log comes through a FIFO whose writer holds it open, so the signal surely arrives while the
  // check reads; the last line read so far is cut short, which the log's end would be.
  TempDir dir;
  const std::string& stopped = simLog({"--stop-after", "3"});
  const std::string part = dir.file("part.log"), fifo = dir.file("fifo"), json = dir.file("c.json");
  writeFile(part, stopped.substr(0, stopped.find("Iteration 2:") + 20));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  test_support::RunOptions options = test_support::timeLimit(60);
  options.stderrTerminal = true;
  options.signal = SIGINT;
  options.signalWhen = "MB read";
  options.signalOnErr = true;
  const Result r = test_support::run(
      {"/bin/sh", "-c",
       "{ cat " + quoted(part) + "; sleep 30; } > " + quoted(fifo) + " 2>/dev/null & exec " + VARN_LOG + " check " +
           quoted(fifo) + " --json " + quoted(json)},
      options);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 128 + SIGINT) << r.err;
  EXPECT_THAT(r.out, HasSubstr("verdict: incomplete: interrupted: the check stopped at line"));
  EXPECT_THAT(r.out, Not(HasSubstr("cut short")));
  EXPECT_THAT(r.out, HasSubstr("after iteration 1"));
  const nlohmann::json summary = nlohmann::json::parse(readFile(json))["summary"];
  EXPECT_EQ(summary["interrupted"], true);
}

TEST(VarnLog, ACharacterDeviceThatIsNoTerminalIsRefused) {
  for (const char* device : {"/dev/urandom", "/dev/zero", "/dev/null"}) {
    SCOPED_TRACE(device);
    for (const bool follow : {false, true}) {
      std::vector<std::string> args = {"check", device};
      if (follow) args.push_back("--follow");
      const Result r = varnLog(args, test_support::timeLimit(20));
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.status, 2);
      EXPECT_THAT(r.err, HasSubstr("is a character device that is not a terminal"));
    }
  }
}

TEST(VarnLog, ATerminalIsCheckedLiveToItsVerdict) {
  // A pseudo-terminal stands for a serial console: the log waits in its input (raw, as a console
  // set up with stty is) before varn-log opens it, so no timing is involved.
  const std::string& failed = simLog({"--fault", "corrupt=5@iter#3"});
  ASSERT_LT(failed.size(), 4000u);  // within the terminal's input buffer
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  const int terminal = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  termios settings{};
  ASSERT_EQ(::tcgetattr(terminal, &settings), 0);
  ::cfmakeraw(&settings);
  ASSERT_EQ(::tcsetattr(terminal, TCSANOW, &settings), 0);
  ASSERT_EQ(::write(master, failed.data(), failed.size()), static_cast<ssize_t>(failed.size()));
  const Result r = varnLog({"check", "--follow", slave}, test_support::timeLimit(60));
  ::close(terminal);
  ::close(master);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("iteration 3 failed"));
}

TEST(VarnLog, SummaryAndReportsOfRunsDamageAndWholeLineCounts) {
  TempDir dir;
  const std::string& stopped = simLog({"--stop-after", "3"});
  const std::string& failed = simLog({"--fault", "corrupt=5@iter#3"});
  const std::string log = dir.file("r.log"), json = dir.file("r.json"), page = dir.file("r.html");
  // Run 1: kernel text inside iteration 0's Disk line, cut off in iteration 1; run 2 fails.
  std::string run1 = stopped.substr(0, stopped.find("Iteration 1:") + 30) + "\n";
  run1.insert(run1.find("Disk MD5 Sum:") + 20, "[ 1.5] kernel: hello");
  writeFile(log, run1 + failed);
  const Result r = varnLog({"check", log, "--json", json, "--html", page});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("verdict: failed: run 2 of 2: a consistent log of a failed run: iteration 3 failed"));
  EXPECT_THAT(r.out, HasSubstr("runs: 2, run 2 decides the verdict\n  run 1: lines 1 to 13, first iteration 0, incomplete, "
                               "ended without a verdict at line 13, the tool started again\n"));
  EXPECT_THAT(r.out, HasSubstr("  run 2: lines 14 to 48, first iteration 0, failed, ended in its verdict\n"));
  const nlohmann::json summary = nlohmann::json::parse(readFile(json))["summary"];
  EXPECT_EQ(summary["runs"][0]["end"], "restarted");
  EXPECT_EQ(summary["lines"], 13 + std::count(failed.begin(), failed.end(), '\n'));
  EXPECT_THAT(readFile(page), HasSubstr("id=\"run-table\""));
  // The damage of run 1 is not the deciding run's: run 2's results carry none.
  EXPECT_TRUE(summary["unverified"].empty());

  // A contradiction: the whole file counted, where checking stopped said.
  const std::string bad = dir.file("bad.log");
  std::string text = stopped;
  text.replace(text.find("Iteration 1:"), 12, "Iteration 7:");
  writeFile(bad, text);
  const Result c = varnLog({"check", bad, "--json", json});
  EXPECT_EQ(c.status, 4);
  const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  EXPECT_THAT(c.out, HasSubstr("log: " + bad + ", " + std::to_string(lines) + " lines\n"));
  EXPECT_THAT(c.out, HasSubstr("checked: lines 1 to 13 of " + std::to_string(lines) + ", checking stopped at the contradiction\n"));
  EXPECT_EQ(nlohmann::json::parse(readFile(json))["summary"]["checkedLines"], 13);

  // The failed iteration's Disk line damaged, the capture begun late: both said, the verdict kept.
  const std::string damaged = dir.file("d.log");
  std::string late = failed.substr(failed.find("Iteration 1:") + 5);
  const std::size_t disk = late.find("Disk MD5 Sum:", late.find("Iteration 3:"));
  late.insert(disk + 20, "[ 2.0] kernel: hello");
  writeFile(damaged, late);
  const Result d = varnLog({"check", damaged, "--json", json});
  EXPECT_EQ(d.status, 1) << d.err;
  EXPECT_THAT(d.out, HasSubstr("\ncapture: the capture begins at iteration 2, line 9 (7 lines of the tool before it not checked)\n"));
  EXPECT_THAT(d.out, HasSubstr("\ncapture damage: 1 damaged line of the tool, checking went on; unverified:\n  line 20: its "
                               "\"Disk MD5 Sum\" of iteration 3 (where the verdict is decided): Disk MD5 Sum: "));
  EXPECT_THAT(d.out, HasSubstr("the line that decides it is damaged (line 20"));
  const nlohmann::json ds = nlohmann::json::parse(readFile(json))["summary"];
  EXPECT_EQ(ds["unverified"][0]["decisive"], true);
  EXPECT_EQ(ds["unverified"][0]["iteration"], 3);
  EXPECT_EQ(ds["lateStart"]["iteration"], 2);
  EXPECT_EQ(ds["runs"].size(), 1u);

  // A plain log of one run keeps its summary as it was: no capture, runs or damage lines.
  const std::string one = dir.file("one.log");
  writeFile(one, failed);
  const Result single = varnLog({"check", one, "--json", json});
  EXPECT_THAT(single.out, Not(HasSubstr("runs:")));
  EXPECT_THAT(single.out, Not(HasSubstr("capture")));
  EXPECT_THAT(single.out, Not(HasSubstr("\nchecked:")));
  const nlohmann::json s1 = nlohmann::json::parse(readFile(json))["summary"];
  EXPECT_EQ(s1["runs"].size(), 1u);
  EXPECT_EQ(s1["checkedLines"], s1["lines"]);
  EXPECT_TRUE(s1["lateStart"].is_null());
  EXPECT_TRUE(s1["unverified"].empty());
}

} // namespace
