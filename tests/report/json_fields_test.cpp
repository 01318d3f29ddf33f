// tests/report/json_fields_test.cpp - docs/json.md against the JSON writer: every field of real
// reports (varn-log's and varn-sim's; passed, failed, read errors, a contradiction, --disc, a
// --follow report while the log is read and one ended by a signal) is a row of its table with the
// type it holds there, and every row is in at least one of them.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/json.h"
#include "tests/report/sim_logs.h"
#include "tests/report/timing_fixture.h" // a timed run with a slow zone and a pause off
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::simLog;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;

// A row of the table: the types its field may hold ("integer or null": {integer, null}).
std::map<std::string, std::set<std::string>> documentedFields() {
  std::map<std::string, std::set<std::string>> rows;
  std::ifstream doc(VARN_JSON_DOC);
  EXPECT_TRUE(doc) << VARN_JSON_DOC;
  for (std::string line; std::getline(doc, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::stringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
    if (cells.size() < 3) continue;
    const std::size_t open = cells[0].find('`'), close = cells[0].rfind('`');
    const std::string path = cells[0].substr(open + 1, close - open - 1);
    EXPECT_EQ(rows.count(path), 0u) << "docs/json.md has two rows for `" << path << "`";
    std::set<std::string>& types = rows[path];
    std::stringstream words(cells[1]);
    for (std::string word; words >> word;) {
      if (word != "or") types.insert(word);
    }
  }
  EXPECT_GT(rows.size(), 10u) << "docs/json.md: no table found";
  return rows;
}

std::string typeOf(const nlohmann::json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "boolean";
  if (j.is_number_integer()) return "integer";
  if (j.is_number()) return "number";
  if (j.is_string()) return "string";
  if (j.is_object()) return "object";
  return "array";
}

// Every field's path and the types it holds: "a.b", "a[]" for each element, "labels.*" for each
// label (their keys are the user's).
void walk(const nlohmann::json& j, const std::string& path, std::map<std::string, std::set<std::string>>& found) {
  if (!path.empty()) found[path].insert(typeOf(j));
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      walk(value, path.empty() ? key : path + "." + (path == "labels" ? std::string("*") : key), found);
    }
  } else if (j.is_array()) {
    for (const nlohmann::json& element : j) walk(element, path + "[]", found);
  }
}

Result run(std::vector<std::string> args) { return test_support::run(args, test_support::timeLimit(120)); }

std::string quoted(const std::string& s) { return test_support::shellLine({s}); }

// The reports, by what they are: made once per test program and kept.
std::vector<std::pair<std::string, nlohmann::json>> makeReports(const TempDir& dir) {
  std::vector<std::pair<std::string, nlohmann::json>> out;
  const auto check = [&](const std::string& name, const std::string& logText, std::vector<std::string> extra) {
    const std::string log = dir.file(name + ".log"), json = dir.file(name + ".json");
    writeFile(log, logText);
    std::vector<std::string> args = {VARN_LOG, "check", log, "--json", json, "--label", "device=dut1"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Result r = run(args);
    EXPECT_NE(r.status, 2) << name << ": " << r.err;
    out.emplace_back(name, nlohmann::json::parse(readFile(json)));
  };
  const std::string failed = simLog({"--fault", "corrupt=5@iter#3"});
  check("failed", failed + "exit(1) called\n", {});
  check("read-errors", "debug host: connected\n" + simLog({"--fault", "status=2@iter#1.3"}), {});
  check("contradiction", report_test::flipLastDigit(failed, "Rand MD5 Sum: ", 12), {});
  check("set-up failure", simLog({"--fault", "status=2@disc-id"}), {});
  // A capture program's stamp on every line, noise before the first, kernel text in front of one.
  {
    std::string stamped;
    std::size_t at = 0;
    for (int k = 0; at < failed.size(); ++k) {
      const std::size_t end = failed.find('\n', at);
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "[10:%02d:%02d.%03d] ", k / 3600 % 60, k / 60 % 60, k % 60 * 10);
      std::string line = failed.substr(at, end - at);
      if (k == 0) line = "\x1b[0m" + line;
      if (k == 5) line = "kernel: usb 1-1: reset " + line;
      stamped += stamp + line + "\r\n";
      at = end + 1;
    }
    check("stamped capture", stamped, {});
  }
  // The run's first chunk transferred nothing: its buffer held zeros, so a zero fill fits as well.
  check("no transfer", simLog({"--fault", "status=1@iter#0.0"}), {});
  // A capture that begins inside a line of iteration 1, with a Disk line of iteration 2 cut short.
  std::string late = failed.substr(failed.find("Iteration 1:") - 5);
  const std::size_t disk = late.find("Disk MD5 Sum: ", late.find("Iteration 2:"));
  late.erase(disk + 20, 10);
  check("late start with damage", late, {});

  // A bad burn: two bytes of iteration 3's section differ on the image the run read.
  const std::string image = dir.file("damaged.img");
  EXPECT_EQ(run({VARN_DISC, "make", image}).status, 0);
  std::string bytes = readFile(image);
  bytes[0x3CD9C24 + 1000] ^= 0x10;
  writeFile(image, bytes);
  check("--disc", simLog({"--disc", image}), {"--disc", image});
  check("--disc without a failed section", simLog({"--stop-after", "2"}), {"--disc", image});

  // varn-sim's own report of a passed run (the short build's).
  const std::string sim = dir.file("sim.json");
  EXPECT_EQ(run({VARN_SIM_SHORT, "--quiet", "--json", sim}).status, 0);
  out.emplace_back("varn-sim passed", nlohmann::json::parse(readFile(sim)));

  // --follow: the report written while the log is read, then the one a signal ends it with.
  const std::string live = dir.file("live.log"), json = dir.file("live.json"), early = dir.file("early.json");
  writeFile(live, simLog({"--stop-after", "3"}));
  const Result followed = test_support::run(
      {"/bin/sh", "-c",
       std::string(VARN_LOG) + " check --follow " + quoted(live) + " --json " + quoted(json) + " & pid=$!; while [ ! -s " +
           quoted(json) + " ]; do sleep 0.05; done; cp " + quoted(json) + " " + quoted(early) +
           "; sleep 0.5; kill -INT $pid; wait $pid"},
      test_support::timeLimit(60));
  EXPECT_EQ(followed.status, 128 + 2) << followed.err;
  out.emplace_back("--follow while reading", nlohmann::json::parse(readFile(early)));
  // The timing of a stamped run with a slow zone and a late pause: a whole timed run takes too long
  // for a test, so its stamps come from a drive model, its JSON from the writer.
  {
    timing_test::DriveModel m;
    m.zones = {{0x1000000, 0x1200000, 4.0}};
    m.pausesOff = {100};
    report::Results timed;
    timed.timing = timing_test::analyse(timing_test::stampedRun(m, 2000, 20));
    std::ostringstream text;
    report::writeJson(timed, text);
    out.emplace_back("timed run", nlohmann::json::parse(text.str()));
  }
  out.emplace_back("--follow interrupted", nlohmann::json::parse(readFile(json)));
  return out;
}

const std::vector<std::pair<std::string, nlohmann::json>>& reports() {
  static const TempDir dir;
  static const std::vector<std::pair<std::string, nlohmann::json>> made = makeReports(dir);
  return made;
}

TEST(JsonFields, EveryFieldIsDocumentedWithItsTypeAndEveryRowIsEmitted) {
  std::map<std::string, std::set<std::string>> documented = documentedFields();
  std::map<std::string, std::vector<std::string>> emittedBy;
  for (const auto& [name, doc] : reports()) {
    std::map<std::string, std::set<std::string>> found;
    walk(doc, "", found);
    for (const auto& [path, types] : found) {
      emittedBy[path].push_back(name);
      const auto row = documented.find(path);
      if (row == documented.end()) {
        ADD_FAILURE() << "docs/json.md has no row for `" << path << "` (" << *types.begin() << "), which the " << name
                      << " report holds";
        continue;
      }
      for (const std::string& type : types) {
        EXPECT_EQ(row->second.count(type), 1u)
            << "`" << path << "` holds " << type << " in the " << name << " report, not a type docs/json.md gives it";
      }
    }
  }
  for (const auto& [path, types] : documented) {
    EXPECT_EQ(emittedBy.count(path), 1u) << "docs/json.md row `" << path << "` is in none of the reports";
  }
}

// The reports that differ in what they say hold it as documented: a --follow report written while
// the log is read says it is not final and has no end; the one a signal ends it with says both.
TEST(JsonFields, FollowReportsSayWhetherTheyAreFinal) {
  std::map<std::string, nlohmann::json> byName;
  for (const auto& [name, doc] : reports()) byName[name] = doc;
  const nlohmann::json& early = byName["--follow while reading"];
  EXPECT_EQ(early["final"], false);
  EXPECT_EQ(early["interrupted"], false);
  EXPECT_TRUE(early["check"]["end"].is_null());
  EXPECT_TRUE(early["updated"].is_string());
  const nlohmann::json& last = byName["--follow interrupted"];
  EXPECT_EQ(last["final"], true);
  EXPECT_EQ(last["interrupted"], true);
  EXPECT_TRUE(last["check"]["end"].is_string());
  EXPECT_EQ(last["summary"]["lastIteration"], 2);
  EXPECT_EQ(byName["failed"]["final"], true);
  EXPECT_EQ(byName["failed"]["interrupted"], false);
}

} // namespace
