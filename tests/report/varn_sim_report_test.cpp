// tests/report/varn_sim_report_test.cpp - varn-sim's own --json and --html reports: the same as
// varn-log's for the console text it printed, its exit status unchanged.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;
using ::testing::HasSubstr;

Result run(const std::string& program, std::vector<std::string> args) {
  args.insert(args.begin(), program);
  return test_support::run(args, test_support::timeLimit(120));
}

// The JSON report without what differs between the two programs: the log's name, the program, its
// command line and the times. The console text's size and SHA-256 stay: both read the same bytes.
nlohmann::json withoutSource(nlohmann::json doc) {
  doc["summary"].erase("log");
  doc["log"].erase("name");
  doc["tool"].erase("name");
  for (const char* field : {"command", "check", "updated"}) doc.erase(field);
  return doc;
}

TEST(VarnSimReports, SameAsVarnLogOnItsOutputAndTheSameExitStatus) {
  TempDir dir;
  struct Run {
    std::vector<std::string> args;
    bool onTarget;
    int status;
  };
  const std::vector<Run> runs = {
      {{"--fault", "corrupt=5@iter#3"}, false, 1},
      {{"--fault", "status=2@iter#1.3"}, false, 1},
      {{"--stop-after", "3"}, false, 3},
      {{"--stop-after", "0"}, false, 3},
      {{"--fault", "open=-6"}, false, 4},
      {{"--fault", "corrupt=5@iter#2"}, true, 1},
  };
  const std::string image = report_test::targetImage();
  for (const Run& r : runs) {
    SCOPED_TRACE(test_support::shellLine(r.args) + (r.onTarget ? " on the target" : ""));
    if (r.onTarget && image.empty()) continue;
    std::vector<std::string> args = r.args;
    if (r.onTarget) args.insert(args.begin(), {"--target", image});
    const std::string json = dir.file("sim.json"), html = dir.file("sim.html"), log = dir.file("sim.log");
    args.insert(args.end(), {"--json", json, "--html", html});
    const Result sim = run(VARN_SIM, args);
    EXPECT_EQ(sim.status, r.status) << sim.err;
    writeFile(log, sim.out);
    // varn-sim's reports re-derive every section, as varn-log does when told to.
    const Result check = run(VARN_LOG, {"check", log, "--rederive", "--json", dir.file("log.json")});
    EXPECT_EQ(withoutSource(nlohmann::json::parse(readFile(json))),
              withoutSource(nlohmann::json::parse(readFile(dir.file("log.json")))));
    EXPECT_THAT(readFile(html), HasSubstr("<html"));
  }
}

TEST(VarnSimReports, AShortBuildsRunIsCheckedWithItsOwnIterations) {
  TempDir dir;
  const std::string json = dir.file("short.json");
  const Result sim = run(VARN_SIM_SHORT, {"--json", json});
  EXPECT_EQ(sim.status, 0) << sim.err;
  const nlohmann::json summary = nlohmann::json::parse(readFile(json))["summary"];
  EXPECT_EQ(summary["verdict"], "passed");
  EXPECT_EQ(summary["lastIteration"], 44374);
}

TEST(VarnSimReports, AnUnusableReportPathIsBadUsageBeforeTheRun) {
  TempDir dir;
  const std::string image = dir.file("disc.img"), elf = dir.file("tool.elf");
  writeFile(image, "image");
  writeFile(elf, "elf");
  struct Bad {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Bad> bad = {
      {{"--json", dir.file("no/such/dir/r.json")}, "--json"},
      // A report over an input file or the other report would destroy it.
      {{"--disc", image, "--json", image}, "--json \"" + image + "\" is the same file as the --disc image"},
      {{"--target", elf, "--html", dir.path() + "/./tool.elf"}, "is the same file as the --target image"},
      {{"--json", dir.file("r"), "--html", dir.file("r")}, "--html \"" + dir.file("r") + "\" is the same file as --json"},
      {{"--disc", image, "--plan-out", image}, "--plan-out \"" + image + "\" is the same file as the --disc image"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"--stop-after", "1"};
    args.insert(args.end(), b.args.begin(), b.args.end());
    SCOPED_TRACE(test_support::shellLine(args));
    const Result r = run(VARN_SIM, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(b.message));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(readFile(image), "image");
  EXPECT_EQ(readFile(elf), "elf");
  EXPECT_EQ(readFile(dir.file("r")), "") << "no report is written on a clash";
}

// A report over the file standard output goes to would replace the console text (`varn-sim --json
// out.txt > out.txt`, or --json /dev/stdout): refused before the run, for varn-log's summary too.
TEST(VarnSimReports, AReportOverTheRedirectedStandardOutputIsBadUsage) {
  TempDir dir;
  const std::string out = dir.file("out.txt");
  const std::string log = dir.file("a.log");
  ASSERT_EQ(run(VARN_SIM, {"--stop-after", "1"}).status, 3);
  writeFile(log, run(VARN_SIM, {"--stop-after", "1"}).out);
  const std::vector<std::vector<std::string>> commands = {
      {VARN_SIM, "--stop-after", "1", "--json", out},
      {VARN_SIM, "--stop-after", "1", "--html", "/dev/stdout"},
      {VARN_SIM, "--stop-after", "1", "--plan-out", out},
      {VARN_LOG, "check", log, "--json", out},
  };
  for (const std::vector<std::string>& argv : commands) {
    const std::string line = "exec " + test_support::shellLine(argv) + " > " + out;
    SCOPED_TRACE(line);
    const Result r = test_support::run({"/bin/sh", "-c", line}, test_support::timeLimit(120));
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr("is the same file as standard output"));
    EXPECT_EQ(readFile(out), "");
  }
  // Through a pipe nothing is a file of its own, and the report goes with the console text.
  const Result piped = run(VARN_SIM, {"--stop-after", "1", "--json", "/dev/stdout"});
  EXPECT_EQ(piped.status, 3);
  EXPECT_THAT(piped.out, HasSubstr("\"summary\""));
}

} // namespace
