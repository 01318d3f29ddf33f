// tests/tools/fleet_test.cpp - varn-log merge: the fleet summary and page of reports made at test
// time by varn-sim and varn-log, what it says of runs of different builds, of areas failing on
// several drives and of a drive failing everywhere, its refusals of bad input; and the campaign rows
// of varn-sim --shard run as 4 shards with GNU parallel, merged back into the unsharded result.
#include <unistd.h> // access

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/report/sim_logs.h" // TempDir, readFile, writeFile
#include "tests/support/subprocess.h"
#include "tools/fleet_campaign.h"  // parseCampaign
#include "tools/fleet_rows.h"      // parseShard

namespace {

using report_test::readFile;
using report_test::TempDir;
using report_test::writeFile;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kRunSeconds = 300;

test_support::Result run(const std::vector<std::string>& argv) {
  test_support::Result r = test_support::run(argv, test_support::timeLimit(kRunSeconds));
  EXPECT_FALSE(r.timedOut) << test_support::shellLine(argv);
  return r;
}

test_support::Result merge(std::vector<std::string> args) {
  args.insert(args.begin(), {VARN_LOG, "merge"});
  return run(args);
}

// The report of a run: varn-sim's console text checked by varn-log (or, for the short build whose
// iteration numbers only its own checker knows, varn-sim's own --json, the same checker).
struct Runs {
  TempDir dir;
  std::string report(const std::string& name, const std::vector<std::string>& simArgs, bool shortBuild = false) {
    const std::string json = dir.file(name + ".json");
    if (shortBuild) {
      std::vector<std::string> argv = {VARN_SIM_SHORT, "-q", "--json", json};
      argv.insert(argv.end(), simArgs.begin(), simArgs.end());
      const test_support::Result sim = run(argv);
      EXPECT_EQ(sim.status, 0) << sim.err;
      return json;
    }
    std::vector<std::string> argv = {VARN_SIM};
    argv.insert(argv.end(), simArgs.begin(), simArgs.end());
    const test_support::Result sim = run(argv);
    writeFile(dir.file(name + ".log"), sim.out);
    run({VARN_LOG, "check", dir.file(name + ".log"), "--json", json});
    return json;
  }
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The summary's row of the run whose name starts with `name`, its columns trimmed.
std::vector<std::string> rowOf(const std::string& summary, const std::string& name) {
  for (const std::string& line : lines(summary)) {
    if (line.rfind(name, 0) != 0) continue;
    std::vector<std::string> columns;
    std::istringstream in(line);
    for (std::string column; std::getline(in, column, '|');) {
      const std::size_t b = column.find_first_not_of(' '), e = column.find_last_not_of(' ');
      columns.push_back(b == std::string::npos ? std::string() : column.substr(b, e - b + 1));
    }
    return columns;
  }
  return {};
}

// A file name in quotes, as the messages give it.
std::string quoted(const std::string& name) {
  std::string text(1, '"');
  text.append(name);
  text.push_back('"');
  return text;
}

nlohmann::ordered_json loadJson(const std::string& path) { return nlohmann::ordered_json::parse(readFile(path)); }
void saveJson(const std::string& path, const nlohmann::ordered_json& doc) { writeFile(path, doc.dump(2) + "\n"); }

class FleetMerge : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runs_ = new Runs;
    passed_ = runs_->report("passed", {}, true);
    failed_ = runs_->report("failed", {"--fault", "corrupt=5@iter#1"});
    readError_ = runs_->report("read-error", {"--fault", "status=2@iter#0.3"});
    incomplete_ = runs_->report("incomplete", {"--stop-after", "3"});
    sameSection_ = runs_->report("same-section", {"--fault", "status=2@iter#1.0"});
  }
  static void TearDownTestSuite() { delete runs_; }
  static std::string file(const std::string& name) { return runs_->dir.file(name); }

  static Runs* runs_;
  static std::string passed_, failed_, readError_, incomplete_, sameSection_;
};
Runs* FleetMerge::runs_ = nullptr;
std::string FleetMerge::passed_, FleetMerge::failed_, FleetMerge::readError_, FleetMerge::incomplete_, FleetMerge::sameSection_;

TEST_F(FleetMerge, RowsOfAPassedAFailedAndAReadErrorRun) {
  const test_support::Result r = merge({passed_, failed_, readError_});
  ASSERT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // run | verdict | iterations | first failure | disc bytes | explanation | slow zones
  // A run is named by its log (varn-sim's own report names its console text).
  EXPECT_THAT(rowOf(r.out, "varn-sim output"), ::testing::ElementsAre("varn-sim output", "passed", "3", "-", "-", "-", "-"));
  EXPECT_THAT(rowOf(r.out, file("failed.log")),
              ::testing::ElementsAre(file("failed.log"), "failed", "2", "iteration 1", "0x8ECD20-0x92333F", "unexplained", "-"));
  EXPECT_THAT(rowOf(r.out, file("read-error.log")),
              ::testing::ElementsAre(file("read-error.log"), "failed", "1", "iteration 0", "0xF4A8C-0x154B6B", "no-transfer", "-"));
  EXPECT_THAT(r.out, HasSubstr("\n3 runs: 1 passed, 2 failed\n"));
  // Three runs apart: no area shared, no run failing everywhere, one build.
  EXPECT_THAT(r.out, Not(HasSubstr("points at")));
  EXPECT_THAT(r.out, Not(HasSubstr("different builds")));
}

TEST_F(FleetMerge, StatusIsTheWorstRunsAsTheCheckOrdersThem) {
  const struct {
    std::vector<std::string> reports;
    int status;
  } cases[] = {
      {{passed_}, 0},
      {{passed_, passed_}, 0},
      {{passed_, failed_}, 1},
      {{failed_, incomplete_, passed_}, 3},
  };
  for (const auto& c : cases) {
    const test_support::Result r = merge(c.reports);
    EXPECT_EQ(r.status, c.status) << ::testing::PrintToString(c.reports) << "\n" << r.out << r.err;
  }
}

TEST_F(FleetMerge, JsonLinesOfReportsAreReadLikeTheirFiles) {
  // One report object per line, as a JSON lines file of many checks holds them.
  std::string jsonl;
  for (const std::string& f : {passed_, failed_, readError_}) jsonl += loadJson(f).dump() + "\n";
  writeFile(file("fleet.jsonl"), jsonl);
  const test_support::Result r = merge({file("fleet.jsonl")});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(rowOf(r.out, file("failed.log")),
              ::testing::ElementsAre(file("failed.log"), "failed", "2", "iteration 1", "0x8ECD20-0x92333F", "unexplained", "-"));
  // Two runs of one name are told apart by where each was read.
  const test_support::Result twice = merge({file("fleet.jsonl"), passed_});
  EXPECT_THAT(rowOf(twice.out, "varn-sim output (" + file("fleet.jsonl") + ":1)"), ::testing::Contains("passed"));
  EXPECT_THAT(rowOf(twice.out, "varn-sim output (" + passed_ + ")"), ::testing::Contains("passed"));
  EXPECT_THAT(r.out, HasSubstr("\n3 runs: 1 passed, 2 failed\n"));
}

TEST_F(FleetMerge, LabelsBuildsSchemasExplanationsAndSlowZonesAreTakenWhenPresent) {
  // The self-describing form of a report: schema version, tool, labels, the log record, an
  // explanation per problem, slow zones. The first report keeps main's form (schema 0, no build).
  nlohmann::ordered_json a = loadJson(failed_);
  a["schemaVersion"] = 1;
  a["tool"] = {{"name", "varn-log"}, {"version", "0.1.0"}, {"commit", "aaaaaaaaaaaa"}};
  a["labels"] = {{"device", "rig-1"}, {"drive", "d7"}};
  a["problems"][0]["explanation"] = {{"kind", "zero-fill"}, {"text", "a chunk filled with zeros"}};
  a["slowZones"] = {{{"discBegin", 0x100000}, {"discEnd", 0x180000}}};
  saveJson(file("a.json"), a);
  nlohmann::ordered_json b = loadJson(readError_);
  b["schemaVersion"] = 1;
  b["tool"] = {{"name", "varn-log"}, {"version", "0.1.0"}, {"commit", "bbbbbbbbbbbb"}};
  b["labels"] = {{"device", "rig-2"}};
  b["log"] = {{"name", "rig-2.log"}, {"size", 100}, {"sha256", std::string(64, '0')}};
  saveJson(file("b.json"), b);

  nlohmann::ordered_json old = loadJson(passed_);  // as an older varn-log wrote it
  old.erase("schemaVersion");
  old.erase("tool");
  saveJson(file("old.json"), old);
  const test_support::Result r = merge({file("a.json"), file("b.json"), file("old.json")});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(rowOf(r.out, "device=rig-1 drive=d7"),
              ::testing::ElementsAre("device=rig-1 drive=d7", "failed", "2", "iteration 1", "0x8ECD20-0x92333F", "zero-fill",
                                     "0x100000-0x17FFFF"));
  EXPECT_THAT(rowOf(r.out, "device=rig-2"), ::testing::ElementsAre("device=rig-2", "failed", "1", "iteration 0", "0xF4A8C-0x154B6B",
                                                                   "no-transfer", "-"));
  EXPECT_THAT(r.out, HasSubstr("the runs were checked by different builds: \"aaaaaaaaaaaa\" \"bbbbbbbbbbbb\" \"unknown\"\n"));
  EXPECT_THAT(r.out, HasSubstr("the reports have different schema versions: 0 1"));

  // One build and one schema throughout: nothing said.
  const test_support::Result same = merge({file("a.json"), file("a.json")});
  EXPECT_THAT(same.out, Not(HasSubstr("different")));

  // The same capture checked twice under two names is recognised by its digest.
  nlohmann::ordered_json c = b;
  c["labels"] = {{"device", "rig-3"}};
  c["log"]["name"] = "copy-of-rig-2.log";
  saveJson(file("c.json"), c);
  const test_support::Result copies = merge({file("a.json"), file("b.json"), file("c.json")});
  EXPECT_THAT(copies.out, HasSubstr("\ndevice=rig-2, device=rig-3 are one capture (their logs have the same digest)\n"));
  EXPECT_THAT(r.out, Not(HasSubstr("one capture")));
  // Nor does one capture failing twice make its area the disc's.
  EXPECT_THAT(copies.out, Not(HasSubstr("points at the disc")));
}

TEST_F(FleetMerge, AnAreaFailingOnTwoDrivesPointsAtTheDiscAndADriveFailingEverywhereAtTheDrive) {
  // A drive whose reads fail all over the disc: sections with read errors from end to end (a
  // small hand-made report, as a worn drive's check gives it).
  nlohmann::ordered_json worn = {{"summary", {{"log", "worn.log"}, {"verdict", "failed"}, {"iterationsChecked", 40},
                                              {"failedIteration", 39}}},
                                 {"problems", nlohmann::ordered_json::array()}};
  const nlohmann::ordered_json sameBuild = loadJson(failed_);  // the other reports' build and schema
  worn["schemaVersion"] = sameBuild["schemaVersion"];
  worn["tool"] = sameBuild["tool"];
  for (int i = 0; i < 40; ++i) {
    const std::uint64_t begin = 0x40000 + static_cast<std::uint64_t>(i) * 0x180000;
    worn["problems"].push_back({{"kind", "read-errors"}, {"iteration", i}, {"discBegin", begin}, {"discEnd", begin + 0x20000}});
  }
  // It fails where the other two do as well, which must not make that area the disc's.
  worn["problems"].push_back({{"kind", "mismatch"}, {"iteration", 39}, {"discBegin", 0x8ECD20}, {"discEnd", 0x923340},
                              {"detail", "iteration 39 failed"}});
  saveJson(file("worn.json"), worn);

  const test_support::Result r = merge({failed_, sameSection_, readError_, file("worn.json")});
  ASSERT_EQ(r.status, 1) << r.err;
  EXPECT_THAT(r.out, HasSubstr("\ndisc bytes 0x8ECD20-0x92333F fail on 2 runs (" + file("failed.log") + ", " +
                               file("same-section.log") + "): this points at the disc\n"));
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1 + 4 + 1 + 2) << r.out;  // header, rows, counts, two findings
  EXPECT_THAT(r.out, HasSubstr("\nworn.log fails across the disc: this points at the drive\n"));
}

TEST_F(FleetMerge, BadInputIsOneLineNamingTheFileAndLineAndNothingElse) {
  writeFile(file("not-json.txt"), "summary: passed\n");
  writeFile(file("broken.json"), "{\n  \"summary\": {\n    \"verdict\": \"passed\",\n  }\n}\n");
  writeFile(file("third.jsonl"), loadJson(passed_).dump() + "\n" + loadJson(failed_).dump() + "\n{\"summary\": \n");
  writeFile(file("no-summary.json"), "{\"problems\": []}\n");
  writeFile(file("bad-verdict.json"), "{\"summary\": {\"verdict\": \"fine\"}}\n");
  writeFile(file("empty.json"), "");
  writeFile(file("array.json"), "[1, 2]\n");
  writeFile(file("mixed.jsonl"), loadJson(passed_).dump() + "\n{\"row\":\"fault-shard\",\"shard\":\"1/1\"}\n");
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {file("not-json.txt"), file("not-json.txt") + ":1: not JSON"},
      {file("broken.json"), file("broken.json") + ":4: not JSON"},
      {file("third.jsonl"), file("third.jsonl") + ":3: not JSON"},
      {file("no-summary.json"), file("no-summary.json") + ": not a report: it has no \"summary\""},
      {file("bad-verdict.json"), file("bad-verdict.json") + ": the summary's verdict \"fine\" is none of varn-log's"},
      {file("empty.json"), quoted(file("empty.json")) + ": empty"},
      {file("array.json"), file("array.json") + ": neither a report nor a campaign row"},
      {file("mixed.jsonl"), file("mixed.jsonl") + ":2: a campaign row among reports"},
      {file("missing.json"), quoted(file("missing.json"))},
      {runs_->dir.path(), quoted(runs_->dir.path())},
  };
  for (const auto& c : cases) {
    const test_support::Result r = merge({passed_, c.file, "--html", file("never.html")});
    EXPECT_EQ(r.status, 2) << c.file;
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.file;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(::access(file("never.html").c_str(), F_OK), 0) << c.file << ": a page was written";
  }
  // The page may not replace an input.
  const test_support::Result over = merge({passed_, failed_, "--html", failed_});
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(loadJson(failed_)["summary"]["verdict"], "failed");
}

TEST_F(FleetMerge, PageHoldsOneTablePerOrderTheFindingsAndTheOverlaidAreas) {
  const test_support::Result r = merge({passed_, failed_, sameSection_, readError_, "--html", file("fleet.html")});
  ASSERT_EQ(r.status, 1) << r.err;
  const std::string page = readFile(file("fleet.html"));
  for (const char* id : {"id=\"by-run\"", "id=\"by-verdict\"", "id=\"by-place\"", "href=\"#by-verdict\"", "id=\"disc-map\"",
                         "id=\"shared-0\"", "<meta http-equiv=\"Content-Security-Policy\""}) {
    EXPECT_THAT(page, HasSubstr(id));
  }
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  // Each table holds every run once.
  const auto count = [&](const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<tr class=\"run "), 3u * 4u);
  // By verdict, worst first: the table's first row is a failed run; by place, the lowest disc bytes
  // first (the read-error run's 0xF4A8C); the passed run last.
  const std::size_t byVerdict = page.find("id=\"by-verdict\""), byPlace = page.find("id=\"by-place\"");
  EXPECT_EQ(page.compare(page.find("<tr class=\"run ", byVerdict), 30, "<tr class=\"run verdict-failed\""), 0);
  EXPECT_EQ(page.compare(page.find("<tr class=\"run ", byPlace), 30, "<tr class=\"run verdict-failed\""), 0);
  EXPECT_LT(page.find("0xF4A8C", byPlace), page.find("0x8ECD20", byPlace));
  const std::size_t lastRow = page.rfind("<tr class=\"run ", page.find("</table>", byPlace));
  EXPECT_EQ(page.compare(lastRow, 30, "<tr class=\"run verdict-passed\""), 0) << "the passed run is not last";
  // Marks: the shared section in the disc's colour, the read-error run's alone.
  EXPECT_GT(count("class=\"fleet-shared\""), 0u);
  EXPECT_GT(count("class=\"fleet-one\""), 0u);
  EXPECT_EQ(count("class=\"fleet-drive\""), 0u);
}

// The shards' rows, run at once by GNU parallel, merged.
std::string parallel() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    std::string candidate(dir);
    candidate.append("/parallel");
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct ShardedCase {
  const char* name;
  std::vector<std::string> campaign;  // varn-sim's campaign options
};

void PrintTo(const ShardedCase& c, std::ostream* out) { *out << c.name; }

class ShardedCampaign : public ::testing::TestWithParam<ShardedCase> {};

TEST_P(ShardedCampaign, FourShardsMergedAreTheUnshardedRunsRowsAndCounts) {
  const std::string gnuParallel = parallel();
  ASSERT_FALSE(gnuParallel.empty()) << "no GNU parallel (scripts/setup.sh installs Debian's)";
  TempDir dir;
  std::vector<std::string> whole = {VARN_SIM};
  whole.insert(whole.end(), GetParam().campaign.begin(), GetParam().campaign.end());
  whole.insert(whole.end(), {"--jsonl", dir.file("whole.jsonl")});
  test_support::Result unsharded = run(whole);
  ASSERT_EQ(unsharded.status, 0) << unsharded.err;

  std::vector<std::string> shards = {gnuParallel, "--will-cite", "-j4", "--halt", "now,fail=1", VARN_SIM};
  shards.insert(shards.end(), GetParam().campaign.begin(), GetParam().campaign.end());
  shards.insert(shards.end(), {"--shard", "{}/4", "--jsonl", dir.file("shard{}.jsonl"), ">", "/dev/null", ":::", "1", "2", "3", "4"});
  const test_support::Result sharded = run(shards);
  ASSERT_EQ(sharded.status, 0) << sharded.err;

  // varn-sim's own table and summary line (without its program name) are what the merge prints.
  std::string expected = unsharded.out + unsharded.err.substr(unsharded.err.rfind("varn-sim: ") + 10);
  const test_support::Result merged =
      merge({dir.file("shard3.jsonl"), dir.file("shard1.jsonl"), dir.file("shard4.jsonl"), dir.file("shard2.jsonl")});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, expected);
  const test_support::Result mergedWhole = merge({dir.file("whole.jsonl")});
  EXPECT_EQ(mergedWhole.out, expected);
  // Each shard made its part: about a quarter of the rows.
  const std::size_t rows = std::count(unsharded.out.begin(), unsharded.out.end(), '\n') - 1;
  const std::string second = readFile(dir.file("shard2.jsonl"));
  EXPECT_EQ(static_cast<std::size_t>(std::count(second.begin(), second.end(), '\n')), (rows + 2) / 4 + 1);

  // Shards made by another build are joined, and said so.
  std::string rebuilt = readFile(dir.file("shard4.jsonl"));
  const std::string tool = "\"tool\":\"varn-sim ";
  for (std::size_t at = rebuilt.find(tool); at != std::string::npos; at = rebuilt.find(tool, at + 1)) {
    rebuilt.insert(at + tool.size(), "9.9 (commit 000000000000) was ");
  }
  writeFile(dir.file("rebuilt.jsonl"), rebuilt);
  const test_support::Result builds =
      merge({dir.file("shard1.jsonl"), dir.file("shard2.jsonl"), dir.file("shard3.jsonl"), dir.file("rebuilt.jsonl")});
  EXPECT_EQ(builds.status, 0);
  EXPECT_THAT(builds.out, ::testing::StartsWith(expected));
  EXPECT_THAT(builds.out, HasSubstr("\nthe shards were made by different builds: \"varn-sim "));
  EXPECT_THAT(builds.out, HasSubstr("\"varn-sim 9.9 (commit 000000000000) was "));

  // A shard missing is said so, with status 3; a shard given twice is refused.
  const test_support::Result missing = merge({dir.file("shard1.jsonl"), dir.file("shard3.jsonl"), dir.file("shard4.jsonl")});
  EXPECT_EQ(missing.status, 3);
  EXPECT_THAT(missing.out, HasSubstr("incomplete: shard 2/4: no counts row"));
  const test_support::Result twice = merge({dir.file("shard1.jsonl"), dir.file("shard2.jsonl"), dir.file("shard2.jsonl")});
  EXPECT_EQ(twice.status, 2);
  EXPECT_THAT(twice.err, HasSubstr(dir.file("shard2.jsonl") + ":1: "));
  EXPECT_EQ(twice.out, "");
  // Rows of another campaign (a small one, split in two) do not mix with these.
  ASSERT_EQ(run({VARN_SIM, "--campaign", "random:1-4", "--shard", "1/2", "--jsonl", dir.file("other.jsonl")}).status, 0);
  const test_support::Result mixed = merge({dir.file("shard1.jsonl"), dir.file("other.jsonl")});
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.out, "");
  EXPECT_THAT(mixed.err, HasSubstr(dir.file("other.jsonl") + ":1: "));
}

INSTANTIATE_TEST_SUITE_P(Campaigns, ShardedCampaign,
                         ::testing::Values(ShardedCase{"enumeration", {"--enumerate-faults", "--stop-after", "1"}},
                                           ShardedCase{"random", {"--campaign", "random:1-20:0.001"}}),
                         [](const ::testing::TestParamInfo<ShardedCase>& param) { return std::string(param.param.name); });

TEST(CampaignRows, ShardsAppendToOneSharedFileAndAFileIsNeverReplaced) {
  TempDir dir;
  const std::string rows = dir.file("rows.jsonl");
  writeFile(rows, "");
  test_support::Result whole = run({VARN_SIM, "--campaign", "random:1-5:0.001"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  for (const char* shard : {"2/2", "1/2"}) {
    ASSERT_EQ(run({VARN_SIM, "--campaign", "random:1-5:0.001", "--shard", shard, "--jsonl", rows}).status, 0) << shard;
  }
  EXPECT_EQ(lines(readFile(rows)).size(), 5u + 2u);  // every seed's row and each shard's counts
  const test_support::Result merged = merge({rows});
  EXPECT_EQ(merged.status, 0) << merged.err;
  EXPECT_EQ(merged.out, whole.out + whole.err.substr(whole.err.rfind("varn-sim: ") + 10));
}

TEST(CampaignOptions, ShardAndSeedRangesAreReadWhole) {
  const struct {
    const char* text;
    bool ok;
    unsigned index, count;
  } shards[] = {{"1/1", true, 0, 1},   {"4/4", true, 3, 4},   {"2/100000", true, 1, 100000}, {"0/4", false, 0, 0},
                {"5/4", false, 0, 0},  {"1/0", false, 0, 0},  {"1/100001", false, 0, 0},    {"1", false, 0, 0},
                {"/4", false, 0, 0},   {"1/", false, 0, 0},   {" 1/4", false, 0, 0},         {"+1/4", false, 0, 0},
                {"1/4/", false, 0, 0}, {"1/4x", false, 0, 0}, {"", false, 0, 0}};
  for (const auto& c : shards) {
    tools::Shard shard;
    std::string error;
    EXPECT_EQ(tools::parseShard(c.text, shard, error), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(shard.index, c.index) << c.text;
      EXPECT_EQ(shard.count, c.count) << c.text;
      EXPECT_EQ(tools::shardText(shard), c.text);
    } else {
      EXPECT_THAT(error, HasSubstr("--shard")) << c.text;
    }
  }
  const struct {
    const char* text;
    bool ok;
    std::uint64_t first, last;
  } seeds[] = {{"random:1-20", true, 1, 20},
               {"random:0-0", true, 0, 0},
               {"random:7-7:0.01", true, 7, 7},
               {"random:7-8:0.01:5", true, 7, 8},
               {"random:18446744073709551614-18446744073709551615", true, 18446744073709551614u, 18446744073709551615u},
               {"random:1-1000000", true, 1, 1000000},
               {"random:0-1000000", false, 0, 0},  // one seed too many
               {"random:20-1", false, 0, 0},
               {"random:1-18446744073709551616", false, 0, 0},
               {"random:1-20:fast", false, 0, 0},
               {"random:1", false, 0, 0},
               {"random:-5", false, 0, 0},
               {"random:1--5", false, 0, 0},
               {"seeds:1-20", false, 0, 0},
               {"random:1-20 ", false, 0, 0}};
  for (const auto& c : seeds) {
    tools::SeedRange range;
    std::string error;
    EXPECT_EQ(tools::parseCampaign(c.text, range, error), c.ok) << c.text << ": " << error;
    if (c.ok) {
      EXPECT_EQ(range.first, c.first) << c.text;
      EXPECT_EQ(range.last, c.last) << c.text;
      EXPECT_EQ(tools::campaignText(range), c.text);
    }
  }
}

} // namespace
