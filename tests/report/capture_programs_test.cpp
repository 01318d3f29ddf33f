// tests/report/capture_programs_test.cpp - captures made by the real programs Debian ships: a failed
// run's console text sent with CR LF line ends, as a UART sends it, through a socat pty pair and
// recorded by tio, grabserial and picocom (the terminal programs inside script, whose typescript
// keeps their banners and escape codes), or stamped by moreutils ts; each must give the run's verdict.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/checker.h"
#include "tests/report/capture_gen.h"
#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report::Verdict;
using report_test::readFile;
using report_test::simLog;
using report_test::TempDir;
using report_test::writeFile;

bool have(const char* program) {
  return test_support::run({"/bin/sh", "-c", std::string("command -v ") + program + " >/dev/null"}, test_support::timeLimit(10)).status == 0;
}

struct Recorder {
  const char* name;
  const char* program; // skipped (said so) when it is not installed
  // The shell command that records: {dev} the pty the console text arrives on, {out} the capture;
  // for ts, the command the console text is piped through into {out}.
  std::string command;
  bool pty;
  const char* form; // the prefix form the reader must find ("" none)
  const char* capture; // the file that holds the capture: "out" or "typescript"
};

std::string expand(std::string s, const std::string& dir) {
  for (std::size_t at; (at = s.find("{dev}")) != std::string::npos;) s.replace(at, 5, dir + "/b");
  for (std::size_t at; (at = s.find("{out}")) != std::string::npos;) s.replace(at, 5, dir + "/out");
  return s;
}

const std::vector<Recorder>& recorders() {
  static const std::vector<Recorder> table = {
      {"tio's log file, time of day", "tio", "tio -t --timestamp-format 24hour -l --log-file {out} {dev}", true, "tio", "out"},
      {"tio since its start", "tio", "tio -t --timestamp-format 24hour-start -l --log-file {out} {dev}", true, "tio", "out"},
      {"tio with deltas", "tio", "tio -t --timestamp-format 24hour-delta -l --log-file {out} {dev}", true, "tio", "out"},
      {"tio ISO 8601", "tio", "tio -t --timestamp-format iso8601 -l --log-file {out} {dev}", true, "tio ISO 8601", "out"},
      {"tio's terminal session", "tio", "tio -t {dev}", true, "tio", "typescript"},
      {"grabserial elapsed", "grabserial", "grabserial -S -Q -d {dev} -t -o {out}", true, "grabserial", "out"},
      {"grabserial system time", "grabserial", "grabserial -S -Q -d {dev} -T -o {out}", true, "grabserial", "out"},
      {"picocom's log file", "picocom", "picocom -q --logfile {out} {dev}", true, "", "out"},
      {"picocom's terminal session", "picocom", "picocom {dev}", true, "", "typescript"},
      {"ts", "ts", "ts", false, "moreutils ts", "out"},
      {"ts %.S", "ts", "ts '%b %d %H:%M:%.S'", false, "moreutils ts", "out"},
      {"ts %.T", "ts", "ts '%.T'", false, "moreutils ts %.T", "out"},
      {"ts %.s", "ts", "ts '%.s'", false, "moreutils ts %.s", "out"},
      {"ts -s", "ts", "ts -s", false, "moreutils ts %.T", "out"},
      {"ts -i %.s", "ts", "ts -i '%.s'", false, "moreutils ts %.s", "out"},
  };
  return table;
}

class CapturePrograms : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CapturePrograms, RecordTheFailedRunsVerdict) {
  const std::string log = simLog({"--fault", "corrupt=5@iter#3"});
  ASSERT_FALSE(log.empty());
  const Recorder& r = recorders()[GetParam()];
  SCOPED_TRACE(r.name);
  if (!have(r.program) || (r.pty && !(have("socat") && have("script")))) {
    GTEST_SKIP() << r.program << " or socat is not installed";
  }
  TempDir dir;
  const std::string console = dir.file("console");
  writeFile(console, capture_gen::withLineEnds(log, "\r\n"));
  std::string script;
  if (!r.pty) {
    script = expand(r.command, dir.path()) + " < '" + console + "' > '" + dir.file("out") + "'";
  } else {
    // The pair's two ends, the recorder on one (inside script, whose typescript a terminal
    // program needs), the console text written into the other, then the recorder stopped.
    script = "cd '" + dir.path() + "' && (socat pty,raw,echo=0,link=a pty,raw,echo=0,link=b & echo $! > socat.pid) && "
             "for i in $(seq 50); do [ -e b ] && break; sleep 0.1; done && "
             "(timeout -s TERM 5 script -qfc \"" + expand(r.command, dir.path()) + "\" typescript < /dev/null > /dev/null 2>&1 &) && "
             "sleep 1.5 && cat console > a && sleep 2.5; kill $(cat socat.pid); sleep 1.5";
  }
  const test_support::Result run = test_support::run({"/bin/sh", "-c", script}, test_support::timeLimit(60));
  ASSERT_FALSE(run.timedOut);
  const std::string capture = readFile(dir.file(r.capture));
  ASSERT_FALSE(capture.empty()) << run.err;
  const report::Results checked = report::checkText(capture);
  EXPECT_EQ(checked.verdict, Verdict::Failed) << checked.verdictText << "\n" << capture.substr(0, 600);
  EXPECT_EQ(checked.failedIteration, 3);
  EXPECT_EQ(checked.capture.prefixForm, r.form);
  if (*r.form != '\0') {
    EXPECT_GE(checked.capture.timedLines, 30u);
  }
}

// One test each, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Each, CapturePrograms, ::testing::Range(std::size_t{0}, recorders().size()));

} // namespace
