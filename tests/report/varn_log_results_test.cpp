// tests/report/varn_log_results_test.cpp - varn-log's results for other tools: the check's own facts
// in the JSON (the program's version, the log's SHA-256 against sha256sum's), --label, --json - on
// standard output, and --jsonl appended to by many checks at once and read back by jq.
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::simLog;
using report_test::splitLines;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

Result varnLog(std::vector<std::string> args) {
  args.insert(args.begin(), VARN_LOG);
  return test_support::run(args, test_support::timeLimit(120));
}

Result shell(const std::string& script, double seconds = 120) {
  return test_support::run({"/bin/sh", "-c", script}, test_support::timeLimit(seconds));
}

std::string quoted(const std::string& s) { return test_support::shellLine({s}); }

// The report without the facts of one invocation (its command line and times).
nlohmann::json withoutInvocation(nlohmann::json j) {
  for (const char* field : {"command", "check", "updated"}) j.erase(field);
  return j;
}

TEST(VarnLogResults, TheReportSaysWhatMadeItAndWhichLogItRead) {
  TempDir dir;
  const std::string log = dir.file("b.log"), json = dir.file("b.json");
  writeFile(log, simLog({"--fault", "corrupt=5@iter#3"}));
  const std::vector<std::string> args = {VARN_LOG, "check", log, "--json", json, "--label", "device=dut7",
                                         "--label", "operator=Zo\xC3\xAB K"};
  ASSERT_EQ(test_support::run(args, test_support::timeLimit(120)).status, 1);
  const nlohmann::json doc = nlohmann::json::parse(readFile(json));
  EXPECT_EQ(doc["schemaVersion"], 1);
  EXPECT_EQ(doc["command"], nlohmann::json(args));
  // The tool's fields say what --version says.
  const Result version = varnLog({"--version"});
  std::string expected = "varn-log " + doc["tool"]["version"].get<std::string>();
  if (doc["tool"]["commit"].is_string()) {
    expected += " (commit " + doc["tool"]["commit"].get<std::string>() +
                (doc["tool"]["localChanges"] == true ? " with local changes" : "") + ")";
  }
  EXPECT_EQ(version.out, expected + "\n");
  EXPECT_EQ(doc["tool"]["name"], "varn-log");
  // The log's digest is sha256sum's, its size the file's.
  const Result sum = shell("sha256sum " + quoted(log));
  EXPECT_EQ(doc["log"]["sha256"], sum.out.substr(0, 64));
  EXPECT_EQ(doc["log"]["size"], readFile(log).size());
  EXPECT_EQ(doc["log"]["name"], log);
  EXPECT_EQ(doc["labels"], nlohmann::json::parse(R"({"device": "dut7", "operator": "Zoë K"})"));
  EXPECT_EQ(doc["labels"].begin().key(), "device") << "labels in the order given";
  const std::string start = doc["check"]["start"], end = doc["check"]["end"];
  EXPECT_THAT(start, MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z"));
  EXPECT_LE(start, end);
  EXPECT_EQ(doc["updated"], end);
  EXPECT_EQ(doc["final"], true);
  EXPECT_EQ(doc["interrupted"], false);

  // The same capture under another name, through standard input: the same digest.
  const Result piped = shell(std::string(VARN_LOG) + " check - --json - < " + quoted(log));
  const nlohmann::json fromStdin = nlohmann::json::parse(piped.out);
  EXPECT_EQ(fromStdin["log"]["name"], "-");
  EXPECT_EQ(fromStdin["log"]["sha256"], doc["log"]["sha256"]);
}

TEST(VarnLogResults, BadLabelsAreUsageErrors) {
  TempDir dir;
  const std::string log = dir.file("b.log");
  writeFile(log, simLog({"--stop-after", "1"}));
  const struct {
    std::vector<std::string> labels;
    const char* message;
  } cases[] = {
      {{"device"}, "--label \"device\": a label is KEY=VALUE"},
      {{"=dut7"}, "a label's KEY is empty"},
      {{"device="}, "label device has an empty VALUE"},
      {{"dev ice=7"}, "a label's KEY is letters, digits, '_', '-' and '.'"},
      {{"device=a\nb"}, "--label \"device=a\\x0ab\": label device's VALUE holds a control byte"},
      {{"device=a", "drive=b", "device=c"}, "--label device is given twice"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"check", log, "--json", dir.file("r.json")};
    for (const std::string& l : c.labels) args.insert(args.end(), {"--label", l});
    SCOPED_TRACE(test_support::shellLine(args));
    const Result r = varnLog(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "");
    struct stat info {};
    EXPECT_NE(::stat(dir.file("r.json").c_str(), &info), 0) << "no report of a refused command";
  }
  // A value may hold '=' and spaces: only the first '=' ends the key.
  const Result ok = varnLog({"check", log, "--json", "-", "--label", "rig=a=b c"});
  EXPECT_EQ(nlohmann::json::parse(ok.out)["labels"]["rig"], "a=b c");
}

// --json -: the JSON alone on standard output, the summary on standard error; the same report as a
// file's, and as --jsonl's line.
TEST(VarnLogResults, JsonOnStandardOutputMovesTheSummaryToStandardError) {
  TempDir dir;
  const std::string log = dir.file("b.log"), json = dir.file("b.json"), lines = dir.file("all.jsonl");
  writeFile(log, simLog({"--fault", "corrupt=5@iter#3"}));
  const Result toFile = varnLog({"check", log, "--json", json, "--jsonl", lines});
  const Result toStdout = varnLog({"check", log, "--json", "-"});
  EXPECT_EQ(toStdout.status, 1);
  EXPECT_EQ(toStdout.err, toFile.out) << "the summary, whole, on standard error";
  const nlohmann::json fromStdout = nlohmann::json::parse(toStdout.out);
  EXPECT_EQ(withoutInvocation(fromStdout), withoutInvocation(nlohmann::json::parse(readFile(json))));
  const std::string line = readFile(lines);
  ASSERT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
  EXPECT_EQ(withoutInvocation(nlohmann::json::parse(line)), withoutInvocation(fromStdout));
  struct stat info {};
  EXPECT_NE(::stat(dir.file("-").c_str(), &info), 0) << "no file named -";

  // Standard output lost: status 7, said on standard error.
  const Result full = shell(std::string(VARN_LOG) + " check " + quoted(log) + " --json - > /dev/full");
  EXPECT_EQ(full.status, 7) << full.err;
  EXPECT_THAT(full.err, HasSubstr("could not write standard output"));
  EXPECT_THAT(full.err, HasSubstr("verdict: failed"));

  // With --follow the progress lines go to standard error too, and only the last report is written.
  const Result followed = varnLog({"check", "--follow", log, "--json", "-"});
  EXPECT_EQ(followed.status, 1);
  EXPECT_EQ(nlohmann::json::parse(followed.out)["final"], true);
  EXPECT_THAT(followed.err, HasSubstr("iterations checked"));
}

// Many checks appending to one file at once: every line whole, one per check, the file's earlier
// lines kept, and jq reads them all.
TEST(VarnLogResults, ChecksAppendingAtOnceNeverInterleave) {
  TempDir dir;
  const std::string lines = dir.file("fleet.jsonl");
  writeFile(lines, "{\"earlier\": true}\n");
  const std::string failedLog = dir.file("failed.log"), errorsLog = dir.file("errors.log");
  writeFile(failedLog, simLog({"--fault", "corrupt=5@iter#3"}));
  // Read-error lines make a longer record (above a pipe's 4096-byte atomic write).
  std::string errors = simLog({"--fault", "status=2@iter#1"});
  writeFile(errorsLog, errors);
  constexpr int kProcesses = 8, kChecksEach = 5;
  std::string script;
  for (int p = 0; p < kProcesses; ++p) {
    script += "( for k in 1 2 3 4 5; do " + std::string(VARN_LOG) + " check " + quoted(p % 2 ? errorsLog : failedLog) +
              " --jsonl " + quoted(lines) + " --label device=dut" + std::to_string(p) +
              " --label check=$k > /dev/null; done ) & ";
  }
  script += "wait";
  const Result r = shell(script, 300);
  ASSERT_FALSE(r.timedOut);
  const std::vector<std::string> written = splitLines(readFile(lines));
  ASSERT_EQ(written.size(), 1u + kProcesses * kChecksEach);
  EXPECT_EQ(written[0], "{\"earlier\": true}");
  std::set<std::string> seen;
  bool longLine = false;
  for (std::size_t i = 1; i < written.size(); ++i) {
    const nlohmann::json record = nlohmann::json::parse(written[i], nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << "line " << i + 1 << " is not one JSON object: " << written[i].substr(0, 200);
    seen.insert(record["labels"]["device"].get<std::string>() + "/" + record["labels"]["check"].get<std::string>());
    longLine = longLine || written[i].size() > 4096;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kChecksEach)) << "one line per check";
  EXPECT_TRUE(longLine) << "the test wants records longer than a pipe's atomic write";
  const Result jq = test_support::run({JQ, "-c", ".", lines}, test_support::timeLimit(60));
  EXPECT_EQ(jq.status, 0) << jq.err;
  EXPECT_EQ(splitLines(jq.out).size(), written.size());
}

// The JSON lines file is an output like the reports: it may not name the log, and a refused
// command appends nothing.
TEST(VarnLogResults, TheJsonLinesFileIsCheckedLikeTheReports) {
  TempDir dir;
  const std::string log = dir.file("b.log");
  const std::string text = simLog({"--stop-after", "1"});
  writeFile(log, text);
  const Result overLog = varnLog({"check", log, "--jsonl", log});
  EXPECT_EQ(overLog.status, 2);
  EXPECT_THAT(overLog.err, HasSubstr("--jsonl"));
  EXPECT_EQ(readFile(log), text);
  const Result sameAsJson = varnLog({"check", log, "--jsonl", dir.file("r"), "--json", dir.file("r")});
  EXPECT_EQ(sameAsJson.status, 2);
  const Result noFolder = varnLog({"check", log, "--jsonl", dir.file("missing/r.jsonl")});
  EXPECT_EQ(noFolder.status, 2);
  EXPECT_THAT(noFolder.err, HasSubstr("missing/r.jsonl"));
}

} // namespace
