// tests/report/junit_test.cpp - the JUnit XML report read back by its peers: Debian's junitparser
// (tests/report/junit_read.py) gives every suite, case, failure and property as written, and
// xmllint finds every file well formed; for the writer's own results and for varn-log's reports of
// real logs, whose cases must agree with its JSON report of the same check.
#include <sstream>
#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "report/junit.h"
#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report_test::readFile;
using report_test::simLog;
using report_test::TempDir;
using report_test::writeFile;
using test_support::Result;
using ::testing::HasSubstr;

// What junitparser reads from each file, by path.
nlohmann::json readBack(const std::vector<std::string>& files) {
  std::vector<std::string> args = {DEBIAN_PYTHON3, JUNIT_READ};
  args.insert(args.end(), files.begin(), files.end());
  const Result r = test_support::run(args, test_support::timeLimit(60));
  EXPECT_EQ(r.status, 0) << r.err;
  return nlohmann::json::parse(r.out, nullptr, false);
}

void expectWellFormed(const std::string& file) {
  const Result r = test_support::run({XMLLINT, "--noout", file}, test_support::timeLimit(60));
  EXPECT_EQ(r.status, 0) << file << ": " << r.err;
  EXPECT_EQ(r.err, "") << file;
}

std::string junitOf(const report::Results& results, const report::CheckContext& context) {
  std::ostringstream out;
  report::writeJunit(results, context, out);
  return out.str();
}

// One case as read back: "" when it passed, else the result's tag; and that result.
std::map<std::string, nlohmann::json> casesOf(const nlohmann::json& suite) {
  std::map<std::string, nlohmann::json> cases;
  for (const nlohmann::json& c : suite["cases"]) cases[c["name"]] = c;
  return cases;
}

std::string outcome(const nlohmann::json& c) { return c["results"].empty() ? "" : c["results"][0]["tag"].get<std::string>(); }

TEST(Junit, NamesLabelsAndTextComeBackAsWritten) {
  TempDir dir;
  report::Results passed;
  passed.source = "logs/dut <1> & \"two\".log";
  passed.verdict = report::Verdict::Passed;
  report::CheckContext context;
  context.tool.name = "varn-log";
  context.start = report::Clock::from_time_t(1798176600);  // 2026-12-25T05:30:00Z
  context.end = *context.start + std::chrono::milliseconds(1500);
  context.labels = {{"device", "dut<1>&\"x'"}, {"operator", "Zo\xC3\xAB"}, {"disc", "tab\there"}};

  // A failed iteration whose detail holds bytes that are not text: shown as \xNN, never raw.
  report::Results failed = passed;
  failed.verdict = report::Verdict::Failed;
  failed.failedIteration = 7;
  report::Problem mismatch;
  mismatch.kind = report::ProblemKind::Mismatch;
  mismatch.iteration = 7;
  mismatch.detail = "iteration 7 failed: \xFF\x01 and \xEF\xBF\xBE and \xE2\x82\xAC";
  failed.problems.push_back(mismatch);

  report::Results longDetail = failed;
  longDetail.problems[0].detail = "iteration 7 failed: " + std::string(3000, 'x');

  const std::string a = dir.file("passed.xml"), b = dir.file("failed.xml"), c = dir.file("long.xml");
  writeFile(a, junitOf(passed, context));
  writeFile(b, junitOf(failed, context));
  writeFile(c, junitOf(longDetail, context));
  for (const std::string& f : {a, b, c}) expectWellFormed(f);
  const nlohmann::json read = readBack({a, b, c});
  ASSERT_TRUE(read.is_object()) << "junitparser's output is not JSON";

  const nlohmann::json& suite = read[a]["suites"][0];
  EXPECT_EQ(read[a]["suites"].size(), 1u);
  EXPECT_EQ(suite["name"], passed.source);
  EXPECT_EQ(suite["tests"], 3);
  EXPECT_EQ(suite["failures"], 0);
  EXPECT_EQ(suite["errors"], 0);
  EXPECT_EQ(suite["skipped"], 0);
  EXPECT_DOUBLE_EQ(suite["time"].get<double>(), 1.5);
  EXPECT_EQ(suite["timestamp"], "2026-12-25T05:30:00");
  EXPECT_EQ(suite["properties"], nlohmann::json::parse(R"([["device","dut<1>&\"x'"],["operator","Zoë"],["disc","tab\there"]])"));
  std::vector<std::string> names;
  for (const nlohmann::json& k : suite["cases"]) {
    names.push_back(k["name"]);
    EXPECT_EQ(k["classname"], passed.source);
    EXPECT_TRUE(k["results"].empty()) << k;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"set-up", "stress loop", "log consistency"}));

  const nlohmann::json loop = casesOf(read[b]["suites"][0])["stress loop"];
  ASSERT_EQ(outcome(loop), "failure") << loop;
  EXPECT_EQ(loop["results"][0]["message"], "iteration 7 failed: \\xFF\\x01 and \\xEF\\xBF\\xBE and \xE2\x82\xAC");
  EXPECT_EQ(loop["results"][0]["type"], "mismatch");
  EXPECT_EQ(read[b]["suites"][0]["failures"], 1);

  // A message stays within its bound (a CI server keeps a few small cases).
  const std::string message = casesOf(read[c]["suites"][0])["stress loop"]["results"][0]["message"];
  EXPECT_EQ(message.size(), report::kJunitMessageBytes + 3);
  EXPECT_EQ(message.substr(message.size() - 3), "...");
}

// xmlText's cases: content keeps line ends and tabs, an attribute value keeps neither raw.
TEST(Junit, XmlTextEscapesMarkupAndEveryByteThatIsNotText) {
  const struct {
    std::string in;
    bool attribute;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"a<b>&\"c'", false, 100, "a&lt;b&gt;&amp;&quot;c&apos;"},
      {"line\nnext\tcol", false, 100, "line\nnext\tcol"},
      {"line\nnext\tcol", true, 100, "line\\x0Anext&#9;col"},
      {std::string("nul\0x", 5), false, 100, "nul\\x00x"},
      {"\x7f\x1b[31m", false, 100, "\\x7F\\x1B[31m"},
      {"\xC3\xA9\xF0\x9F\x98\x80", false, 100, "\xC3\xA9\xF0\x9F\x98\x80"},            // é and an emoji kept
      {"\xC0\xAF\xED\xA0\x80", false, 100, "\\xC0\\xAF\\xED\\xA0\\x80"},                // overlong, surrogate
      {"\xEF\xBF\xBF\xC2\x85", false, 100, "\\xEF\\xBF\\xBF\xC2\x85"},                  // U+FFFF not XML; NEL is
      {"abcdef", false, 3, "abc..."},
      {"ab\xC3\xA9", false, 3, "ab..."},                                                 // not cut inside é
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report::xmlText(c.in, c.attribute, c.max), c.out) << c.in;
  }
}

// varn-log --junit beside --json on real logs: the cases each verdict gives, and their text the
// same as the JSON report's.
TEST(Junit, VarnLogsReportAgreesWithItsJsonReport) {
  TempDir dir;
  const std::string failed = simLog({"--fault", "corrupt=5@iter#3"});
  const std::string clean = dir.file("clean.img"), damaged = dir.file("damaged.img");
  ASSERT_EQ(test_support::run({VARN_DISC, "make", clean}, test_support::timeLimit(60)).status, 0);
  std::string bytes = readFile(clean);
  bytes[0x3CD9C24 + 1000] ^= 0x10;
  writeFile(damaged, bytes);
  const struct {
    const char* name;
    std::string log;
    std::vector<std::string> extra;
    int status;
    // set-up, stress loop, log consistency, disc image ("-": no such case); "" passed
    std::vector<std::string> outcomes;
  } runs[] = {
      {"failed", failed, {}, 1, {"", "failure", "", "-"}},
      {"incomplete", simLog({"--stop-after", "3"}), {}, 3, {"", "error", "", "-"}},
      {"inconsistent", report_test::flipLastDigit(failed, "Rand MD5 Sum: ", 12), {}, 4, {"", "skipped", "failure", "-"}},
      {"set-up failure", simLog({"--fault", "status=2@disc-id"}), {}, 1, {"failure", "skipped", "", "-"}},
      {"bad burn", simLog({"--disc", damaged}), {"--disc", damaged}, 1, {"", "failure", "", "failure"}},
      // The burned image holds the pattern there: it cannot tell a bad burn from a read fault.
      {"burned image", failed, {"--disc", clean}, 1, {"", "failure", "", "skipped"}},
      {"no failed section", simLog({"--stop-after", "2"}), {"--disc", clean}, 3, {"", "error", "", "skipped"}},
  };
  std::vector<std::string> files;
  std::vector<nlohmann::json> reports;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    const std::string base = dir.file(std::to_string(files.size()));
    writeFile(base + ".log", r.log);
    std::vector<std::string> args = {VARN_LOG, "check", base + ".log", "--junit", base + ".xml", "--json", base + ".json",
                                     "--label", "device=dut7", "--label", "run=" + std::string(r.name)};
    args.insert(args.end(), r.extra.begin(), r.extra.end());
    const Result check = test_support::run(args, test_support::timeLimit(120));
    EXPECT_EQ(check.status, r.status) << check.err;
    expectWellFormed(base + ".xml");
    files.push_back(base + ".xml");
    reports.push_back(nlohmann::json::parse(readFile(base + ".json")));
  }
  const nlohmann::json read = readBack(files);
  ASSERT_TRUE(read.is_object());
  const char* caseNames[] = {"set-up", "stress loop", "log consistency", "disc image"};
  for (std::size_t i = 0; i < std::size(runs); ++i) {
    SCOPED_TRACE(runs[i].name);
    const nlohmann::json& json = reports[i];
    ASSERT_EQ(read[files[i]]["suites"].size(), 1u);
    const nlohmann::json& suite = read[files[i]]["suites"][0];
    EXPECT_EQ(suite["name"], json["log"]["name"]);
    EXPECT_EQ(suite["properties"], nlohmann::json::parse(R"([["device","dut7"],["run",")" + std::string(runs[i].name) + R"("]])"));
    std::map<std::string, nlohmann::json> cases = casesOf(suite);
    std::size_t expected = 0, failures = 0, errors = 0, skipped = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string& want = runs[i].outcomes[k];
      if (want == "-") {
        EXPECT_EQ(cases.count(caseNames[k]), 0u) << caseNames[k];
        continue;
      }
      ++expected;
      failures += want == "failure";
      errors += want == "error";
      skipped += want == "skipped";
      ASSERT_EQ(cases.count(caseNames[k]), 1u) << caseNames[k];
      EXPECT_EQ(outcome(cases[caseNames[k]]), want) << caseNames[k] << ": " << cases[caseNames[k]];
    }
    EXPECT_EQ(suite["tests"], expected);
    EXPECT_EQ(suite["failures"], failures);
    EXPECT_EQ(suite["errors"], errors);
    EXPECT_EQ(suite["skipped"], skipped);
    // A failed iteration's failure says what the JSON's mismatch record says, and carries the summary.
    for (const nlohmann::json& p : json["problems"]) {
      if (p["kind"] != "mismatch") continue;
      const nlohmann::json& failure = cases["stress loop"]["results"][0];
      EXPECT_EQ(failure["message"], p["detail"]);
      EXPECT_THAT(failure["text"].get<std::string>(), HasSubstr("verdict: failed: " + json["summary"]["verdictText"].get<std::string>()));
    }
    if (json["summary"]["contradiction"].is_string()) {
      EXPECT_EQ(cases["log consistency"]["results"][0]["type"], json["summary"]["contradiction"]);
    }
    if (!json["summary"]["setupFailure"].is_null()) {
      EXPECT_THAT(cases["set-up"]["results"][0]["message"].get<std::string>(),
                  HasSubstr(json["summary"]["setupFailure"].get<std::string>()));
    }
  }
}

} // namespace
