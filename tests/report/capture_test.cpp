// tests/report/capture_test.cpp - real console logs read through the artefacts of real captures:
// every capture program's prefix form, each line end, noise, foreign text in front of the tool's
// lines; the verdict, the failure and every contradiction must come through as without them.
#include "report/capture_reader.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/capture_report.h"
#include "report/checker.h"
#include "report/check_summary.h"
#include "tests/report/capture_gen.h"
#include "tests/report/sim_logs.h"

namespace {

using report::Contradiction;
using report::Verdict;
using report_test::lineStarting;
using report_test::simLog;
using report_test::splitLines;
using ::testing::HasSubstr;
using Args = std::vector<std::string>;

// The fault's iteration number counts from 0, so this run matches iterations 0, 1 and 2 and fails
// in the fourth, which the checks below expect as failedIteration 3.
const Args kFailed3 = {"--fault", "corrupt=5@iter#3"};
// The fault hits iteration 1, so the log holds read-error lines and then a mismatch: the checks on
// it look for both the read-error count and failed iteration 1.
const Args kReadErrors = {"--fault", "status=2@iter#1.3"};
// A run stopped after iterations 0 to 2 has neither a failure nor a verdict line. An alteration of
// its log is therefore the only thing that can make the check inconsistent.
const Args kStopped3 = {"--stop-after", "3"};

// `iterations` is the bound after the last iteration, not a count: the run has 44375 - 44372 = 3
// iterations. A caller that checks a short log with default options gets a contradiction at the
// first iteration line, as numbering is then expected from 0.
report::CheckerOptions shortBuild() {
  report::CheckerOptions o;
  o.firstIteration = 44372;
  o.iterations = 44375;
  return o;
}

// The short build's whole passed run (iterations 44372 to 44374).
const std::string& passedLog() {
  // The static makes one simulator run serve the tests that need this log, and gives it an address
  // that stays valid, which the table of base logs below relies on when it stores a pointer.
  static const std::string log = report_test::shortSimRun({}).out;
  return log;
}

// Two checks of one log agree on everything the reports show of it.
void expectSameCheck(const report::Results& a, const report::Results& b) {
  // EXPECT rather than ASSERT, so one disagreement does not hide the others. The counts matter as
  // much as the verdict: a line end or an escape code split between two pieces could leave the
  // verdict right and still shift a line or noise count.
  EXPECT_EQ(a.verdict, b.verdict) << a.verdictText << " / " << b.verdictText;
  EXPECT_EQ(a.verdictText, b.verdictText);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.iterationsChecked, b.iterationsChecked);
  EXPECT_EQ(a.failedIteration, b.failedIteration);
  EXPECT_EQ(a.contradictionLine, b.contradictionLine);
  EXPECT_EQ(a.readErrorLines, b.readErrorLines);
  EXPECT_EQ(a.foreignLines, b.foreignLines);
  EXPECT_EQ(a.capture.prefixForm, b.capture.prefixForm);
  EXPECT_EQ(a.capture.timeKind, b.capture.timeKind);
  EXPECT_EQ(a.capture.lineEnds, b.capture.lineEnds);
  EXPECT_EQ(a.capture.noiseLines, b.capture.noiseLines);
  EXPECT_EQ(a.capture.noiseOnlyLines, b.capture.noiseOnlyLines);
  EXPECT_EQ(a.capture.foreignFronts, b.capture.foreignFronts);
}

// The log read in pieces of 1 to 7 bytes, every Rand sum digested at once: once line by line on
// this thread and once through the shaping thread (varn-log's way with a whole log), which must agree.
report::Results inPieces(const std::string& log, report::CheckerOptions options) {
  // The options are a copy, so the tiny batch stays inside this helper. Callers compare the
  // returned results with a checkText() of the same log under their own batch size, which makes
  // three ways of reading that have to agree.
  options.batchBytes = 1;
  auto check = [&](bool pipelined) {
    report::Checker checker("-", options);
    if (pipelined) checker.pipeline();
    // The step runs 1, 2, ... 7 and starts again, so pieces end after bytes 1, 3, 6, 10, 15, 21,
    // 28, 29 and so on. `at` must advance by the old step before the step changes, which the order
    // of the two comma expressions gives; swapped, bytes would be left out.
    for (std::size_t at = 0, step = 1; at < log.size(); at += step, step = step % 7 + 1) {
      // The last piece is shortened to what is left: with 3 bytes to go and a step of 5, it feeds
      // 3.
      checker.feed(log.data() + at, std::min(step, log.size() - at));
    }
    // finish() has to come before results(): the text may end without a line end, and the reader
    // can only tell at finish() that no more of that line follows.
    checker.finish();
    return checker.results();
  };
  const report::Results direct = check(false);
  {
    // The inner block ends the trace, so a failure in a caller's later comparison is not blamed on
    // the shaping thread.
    SCOPED_TRACE("through the shaping thread");
    expectSameCheck(check(true), direct);
  }
  return direct;
}


// Each line's time as the reader put it on the capture's axis (NaN: not timed).
std::vector<double> readTimes(const std::string& capture) {
  // An untimed line still gets an entry, NaN, so index k stays line k + 1 of the capture and can
  // be set against the generator's times. The same callback goes to feed() and finish(), since a
  // last line may be handed over only at the end.
  std::vector<double> times;
  report::CaptureReader reader;
  const auto take = [&](const report::RawLine& l) { times.push_back(l.timed ? l.seconds : std::nan("")); };
  reader.feed(capture.data(), capture.size(), take);
  reader.finish(take);
  return times;
}

// Every prefix form on a passed, a failed and a read-error log: the same check as the plain log,
// the form and its kind named, and every timed line at the generator's time (the gaps, as
// absolute forms start at the clock and counts at zero).
TEST(Capture, EveryPrefixFormGivesTheRunsVerdict) {
  // The log is held by pointer because passedLog() and simLog() return references to strings that
  // outlive the table. The options travel with it: the passed log numbers its iterations from
  // 44372, the other two from 0.
  struct Base {
    const char* name;
    const std::string* log;
    report::CheckerOptions options;
  };
  const std::vector<Base> bases = {
      {"passed", &passedLog(), shortBuild()},
      {"failed", &simLog(kFailed3), {}},
      {"read errors", &simLog(kReadErrors), {}},
  };
  for (const Base& base : bases) {
    ASSERT_FALSE(base.log->empty());
    const report::Results plain = report::checkText(*base.log, "-", base.options);
    // The plain check is the yardstick for all forms below. Were it inconsistent itself, a
    // prefixed log could agree with it and prove nothing, so the test stops here.
    ASSERT_NE(plain.verdict, Verdict::Inconsistent) << plain.verdictText;
    const std::vector<double> want = capture_gen::lineTimes(plain.lines);
    for (const capture_gen::Form& form : capture_gen::forms()) {
      SCOPED_TRACE(std::string(base.name) + ", " + form.name + " " + form.timeKind + " " + std::to_string(form.digits));
      const std::string capture = capture_gen::withPrefix(*base.log, form);
      const report::Results r = report::checkText(capture, "-", base.options);
      EXPECT_EQ(r.verdict, plain.verdict) << r.verdictText;
      EXPECT_EQ(r.failedIteration, plain.failedIteration);
      EXPECT_EQ(r.iterationsChecked, plain.iterationsChecked);
      EXPECT_EQ(r.readErrorLines, plain.readErrorLines);
      // A stamp the reader failed to take off would show up here or in foreignFronts further down,
      // even where the tool's text behind it was still found and the verdict came out right.
      EXPECT_EQ(r.foreignLines, 0u);
      EXPECT_EQ(r.capture.prefixForm, form.name);
      EXPECT_STREQ(report::timeKindName(r.capture.timeKind), form.timeKind);
      EXPECT_EQ(r.capture.fractionDigits, form.digits);
      // The stamp has to be found on all lines of the log, not just on enough of them to recognise
      // the form.
      EXPECT_EQ(r.capture.timedLines, plain.lines);
      EXPECT_EQ(r.capture.timeSteps, 0u);
      EXPECT_EQ(r.capture.foreignFronts, 0u);
      expectSameCheck(inPieces(capture, base.options), r);

      const std::vector<double> got = readTimes(capture);
      ASSERT_EQ(got.size(), want.size());
      // The allowance grows with the number of lines because a delta form adds up stamps that were
      // each rounded. With 3 digits and 100 lines it is 2 * 0.001 * 100 = 0.2 s; without a
      // fraction it is a flat second.
      const double tolerance = form.digits == 0 ? 1.0 : 2 * std::pow(10.0, -static_cast<double>(form.digits)) * static_cast<double>(want.size());
      // got.size() stands for "no timed line yet", as it can't be the index of a line.
      std::size_t timed = 0, first = got.size();
      for (std::size_t k = 0; k < got.size(); ++k) {
        if (std::isnan(got[k])) continue;
        if (first == got.size()) first = k;
        ++timed;
        EXPECT_NEAR(got[k] - got[first], want[k] - want[first], tolerance) << "line " << k + 1;
      }
      // Only a count whose kind the stamps have not yet told leaves its first lines untimed.
      EXPECT_GE(timed + report::TimeAxis::kUndecidedStamps, got.size());
    }
  }
}

TEST(Capture, LavaRecordsCarryTheConsoleText) {
  for (const Args& args : {kFailed3, kReadErrors}) {
    const std::string& log = simLog(args);
    const report::Results plain = report::checkText(log);
    const std::string capture = capture_gen::asLava(log);
    const report::Results r = report::checkText(capture);
    EXPECT_EQ(r.verdict, plain.verdict) << r.verdictText;
    EXPECT_EQ(r.failedIteration, plain.failedIteration);
    EXPECT_EQ(r.readErrorLines, plain.readErrorLines);
    EXPECT_EQ(r.capture.prefixForm, "LAVA");
    // LAVA's own records (one before the run, one every 50 lines) are foreign, never searched.
    EXPECT_EQ(r.foreignLines, 1 + (plain.lines + 46) / 50);
    // The record around a console line is the capture's form and must not be counted as foreign
    // text in front of a tool line.
    EXPECT_EQ(r.capture.foreignFronts, 0u);
    expectSameCheck(inPieces(capture, {}), r);
  }
  // The message's escapes are decoded: a tool line with a quote and a tab would not match otherwise.
  std::string escaped;
  report::decodeJsonString(R"(a\"b\\c\/d\te\u00e9\ud83d\ude00\u0000)", escaped);
  // The length is given because the expected text ends in a NUL: 9 single bytes up to the e, then
  // 2, 4 and 1 make 16. Built from the literal alone, the string would stop at 15.
  EXPECT_EQ(escaped, std::string("a\"b\\c/d\te\xc3\xa9\xf0\x9f\x98\x80\0", 16));
}

// Artefacts of the line and the capture on real logs, alone and through a prefix; each row the
// exit status and the failed iteration or the contradiction's line.
TEST(Capture, ArtefactsOfTheLine) {
  using Alter = std::function<std::string(const std::string&)>;
  const capture_gen::Form& tio = capture_gen::forms()[0];
  // The alteration comes first and the stamps are added to its result, so damage sits behind the
  // prefix and inserted lines get stamps of their own. `inner` is copied because the returned
  // function outlives this call.
  const auto prefixed = [&](Alter inner) { return [&tio, inner](const std::string& log) { return capture_gen::withPrefix(inner(log), tio); }; };
  const auto asIs = [](const std::string& log) { return log; };
  // One altered log and what its check must give. A failedIteration of -1 means that no iteration
  // failed; `more` may be null and then adds nothing.
  struct Case {
    const char* name;
    Args sim;
    Alter alter;
    Verdict verdict;
    std::int64_t failedIteration;
    // Called with the altered log, not the one the simulator printed, so the line it returns
    // already counts lines that were put in or taken out.
    std::function<std::uint64_t(const std::string&)> contradictionLine; // null: none
    std::function<void(const report::Results&)> more;
  };
  // Looks for the text anywhere in a line, since a stamp may stand in front of it, and keeps the
  // last match. Lines count from 1, so 0 is left to mean "not found".
  const auto lineOfLast = [](const std::string& prefix) {
    return [prefix](const std::string& log) {
      std::uint64_t n = 0, k = 0;
      for (const std::string& line : splitLines(log)) {
        ++k;
        if (line.find(prefix) != std::string::npos) n = k;
      }
      return n;
    };
  };
  const std::string nul64(64, '\0'), ff64(64, '\xff');
  const std::vector<Case> cases = {
      {"CR alone", kFailed3, [](const std::string& l) { return capture_gen::withLineEnds(l, "\r"); }, Verdict::Failed, 3, nullptr,
       [](const report::Results& r) { EXPECT_EQ(r.capture.lineEnds.cr, r.lines); }},
      {"LF CR", kFailed3, [](const std::string& l) { return capture_gen::withLineEnds(l, "\n\r"); }, Verdict::Failed, 3, nullptr,
       [](const report::Results& r) { EXPECT_EQ(r.capture.lineEnds.lfcr, r.lines); }},
      {"CR CR LF", kFailed3, [](const std::string& l) { return capture_gen::withLineEnds(l, "\r\r\n"); }, Verdict::Failed, 3,
       nullptr, [](const report::Results& r) { EXPECT_EQ(r.capture.lineEnds.crcrlf, r.lines); }},
      {"CR LF through a prefix", kReadErrors, prefixed([](const std::string& l) { return l; }), Verdict::Failed, 1, nullptr,
       nullptr},
      {"mixed line ends", kFailed3,
       [](const std::string& l) {
         // Line k takes the line end k % 5, so neighbouring lines differ and a reader that settles
         // on the first one it sees would join or split lines.
         static const char* ends[] = {"\n", "\r\n", "\r", "\n\r", "\r\r\n"};
         std::string out;
         std::size_t k = 0;
         for (const std::string& line : splitLines(l)) out += line + ends[k++ % 5];
         return out;
       },
       Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         EXPECT_GT(r.capture.lineEnds.cr, 0u);
         EXPECT_GT(r.capture.lineEnds.crcrlf, 0u);
         // The total is what shows that no pair was taken for two ends: a CR LF read as CR and
         // then LF would add an empty line.
         EXPECT_EQ(r.capture.lineEnds.total(), r.lines);
       }},
      {"64 NUL glued to the first line", kFailed3, [&](const std::string& l) { return nul64 + l; }, Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         EXPECT_EQ(r.capture.noiseLines, 1u);
         // All 64 NUL bytes are counted as noise, yet the line they cling to is still read as the
         // tool's first line.
         EXPECT_EQ(r.capture.noiseBytes, 64u);
       }},
      {"64 0xFF glued to the first line", kFailed3, [&](const std::string& l) { return ff64 + l; }, Verdict::Failed, 3, nullptr,
       nullptr},
      {"a BOM", kFailed3, [](const std::string& l) { return "\xEF\xBB\xBF" + l; }, Verdict::Failed, 3, nullptr, nullptr},
      {"ESC[0m in front", kFailed3, [](const std::string& l) { return "\x1b[0m" + l; }, Verdict::Failed, 3, nullptr, nullptr},
      {"an OSC title and colours around a line", kFailed3,
       [](const std::string& l) { return capture_gen::inFront(l, 5, "\x1b]0;minicom\x07\x1b[1;32m"); }, Verdict::Failed, 3,
       nullptr, nullptr},
      {"500 NUL on their own line before a failed log", kFailed3,
       [](const std::string& l) { return std::string(500, '\0') + "\n" + l; }, Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         // A line of noise alone counts twice: as noise and as a foreign line. Its sample shows
         // the bytes in escaped form, so a report stays readable.
         EXPECT_EQ(r.capture.noiseOnlyLines, 1u);
         EXPECT_EQ(r.foreignLines, 1u);
         ASSERT_EQ(r.foreignSamples.size(), 1u);
         EXPECT_THAT(r.foreignSamples[0].text, HasSubstr("\\x00\\x00"));
       }},
      {"noise lines between lines, through a prefix", kFailed3,
       prefixed([](const std::string& l) { return capture_gen::lineBefore(l, 7, std::string("\x01\xff\0\x1b[0m", 6)); }),
       Verdict::Failed, 3, nullptr, [](const report::Results& r) { EXPECT_EQ(r.capture.noiseOnlyLines, 1u); }},
      {"noise after the prefix", kFailed3, prefixed([](const std::string& l) { return capture_gen::inFront(l, 9, std::string(7, '\0')); }),
       Verdict::Failed, 3, nullptr, [](const report::Results& r) { EXPECT_EQ(r.capture.noiseLines, 1u); }},
      {"kernel text in front of tool lines", kFailed3,
       [](const std::string& l) {
         std::string out = capture_gen::inFront(l, 6, "[   12.345678] usb 1-1: reset high-speed USB device");
         // Looked up in `out`, the text already altered. Three lines below "Iteration 3:" is its
         // Disk sum line, so the foreign text stands in front of a line the failure is decided on.
         return capture_gen::inFront(out, lineStarting(out, "Iteration 3:") + 3, "<6>dvd: ");
       },
       Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         EXPECT_EQ(r.capture.foreignFronts, 2u);
         ASSERT_EQ(r.capture.foreignFrontSamples.size(), 2u);
         EXPECT_EQ(r.capture.foreignFrontSamples[0].line, 6u);
         EXPECT_THAT(r.capture.foreignFrontSamples[0].text, HasSubstr("usb 1-1"));
       }},
      {"an unknown prefix on every line", kFailed3,
       [](const std::string& l) {
         std::string out;
         for (const std::string& line : splitLines(l)) out += "<<dut-7>> " + line + "\n";
         return out;
       },
       Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         // Text in front of all lines that fits no known form is counted line by line as foreign
         // fronts and is not promoted to a prefix form, so the form stays empty.
         EXPECT_EQ(r.capture.foreignFronts, r.lines);
         EXPECT_EQ(r.capture.prefixForm, "");
       }},
      {"a foreign line through a prefix is shown with its stamp", kFailed3,
       prefixed([](const std::string& l) { return capture_gen::lineBefore(l, 3, "U-Boot 2011.09 (debug host)"); }),
       Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         ASSERT_EQ(r.foreignSamples.size(), 1u);
         EXPECT_EQ(r.foreignSamples[0].number, 3u);
         // The stamp is part of the sample, so the reader of a report sees when the foreign line
         // came. The line's number is its place in the capture, 3.
         EXPECT_THAT(r.foreignSamples[0].text, ::testing::MatchesRegex(R"(\[10:00:[0-9][0-9]\.[0-9]{3}\] U-Boot 2011\.09 \(debug host\))"));
       }},
      {"cut inside a digest line, through a prefix", kFailed3,
       [&tio](const std::string& l) {
         const std::string p = capture_gen::withPrefix(l, tio);
         // The inner search moves to iteration 3 first, otherwise the Disk line of iteration 0
         // would be found. Twenty characters from there keep the 14 of "Disk MD5 Sum: " and 6 of
         // the 32 digits.
         const std::size_t at = p.find("Disk MD5 Sum:", p.find("Iteration 3:"));
         return p.substr(0, at + 20);
       },
       Verdict::Incomplete, -1, nullptr,
       [](const report::Results& r) {
         EXPECT_THAT(r.verdictText, HasSubstr("cut short"));
         EXPECT_EQ(r.lastIteration, 2);
       }},
      // What must still be caught through a prefix.
      {"a digit of a Rand sum, through a prefix", kStopped3,
       prefixed([](const std::string& l) { return report_test::flipLastDigit(l, "Rand MD5 Sum:", lineStarting(l, "Iteration 1:")); }),
       Verdict::Inconsistent, -1,
       [](const std::string& l) {
         // `from` stays 0 until iteration 1's line has passed, so the Rand line of iteration 0 is
         // skipped and the first one after it is returned.
         std::uint64_t from = 0, k = 0;
         for (const std::string& line : splitLines(l)) {
           ++k;
           if (line.find("Iteration 1:") != std::string::npos) from = k;
           if (from && line.find("Rand MD5 Sum:") != std::string::npos) return k;
         }
         return std::uint64_t{0};
       },
       [](const report::Results& r) { EXPECT_EQ(r.contradiction, Contradiction::RandSum); }},
      {"a skipped iteration, through a prefix", kStopped3,
       prefixed([](const std::string& l) {
         std::vector<std::string> lines = splitLines(l);
         const std::uint64_t first = lineStarting(l, "Iteration 1:");
         // The range is half-open: from index first - 1 up to, not including, first + 7 makes 8
         // lines, one iteration's whole block. Iteration 2 then follows iteration 0 directly.
         lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first - 1), lines.begin() + static_cast<std::ptrdiff_t>(first + 7));
         return report_test::joinLines(lines);
       }),
       Verdict::Inconsistent, -1, lineOfLast("Iteration 2:"),
       [](const report::Results& r) { EXPECT_EQ(r.contradiction, Contradiction::IterationNumber); }},
      {"PASSED after 3 iterations, through a prefix", kStopped3,
       prefixed([](const std::string& l) { return l + "(dvd_main) Exiting normally (PASSED)\n"; }), Verdict::Inconsistent, -1,
       lineOfLast("PASSED"), [](const report::Results& r) { EXPECT_EQ(r.contradiction, Contradiction::VerdictCause); }},
      {"a plain log says nothing of its capture", kFailed3, asIs, Verdict::Failed, 3, nullptr,
       [](const report::Results& r) {
         EXPECT_TRUE(r.capture.plain());
         EXPECT_EQ(report::captureSummaryText(r.capture), "");
         EXPECT_THAT(report::checkSummaryText(r), ::testing::Not(HasSubstr("capture")));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& base = simLog(c.sim);
    ASSERT_FALSE(base.empty());
    const std::string log = c.alter(base);
    const report::Results r = report::checkText(log);
    EXPECT_EQ(r.verdict, c.verdict) << r.verdictText;
    EXPECT_EQ(static_cast<int>(r.verdict), static_cast<int>(c.verdict));
    EXPECT_EQ(r.failedIteration, c.failedIteration);
    // An empty function tests false, and the expected line is then 0, the value the results hold
    // when there is no contradiction.
    EXPECT_EQ(r.contradictionLine, c.contradictionLine ? c.contradictionLine(log) : 0) << r.verdictText;
    if (c.more) c.more(r);
    expectSameCheck(inPieces(log, {}), r);
  }
}

// The time axis on hand-made stamps: one row per clock event, the seconds each line must get.
TEST(Capture, TimeAxis) {
  struct Case {
    const char* name;
    std::vector<std::string> stamps; // each followed by a line of the tool
    std::vector<double> seconds;     // relative to the first line
    std::uint64_t steps, rolls;
  };
  // A stamp that goes back is a midnight roll or a clock step. 23:59:59.750 to 00:00:01.000 is a
  // roll of 1.25 s; 02:59:59 to 02:00:00.500 is a step, and as its true length is unknown the line
  // gets 0 s. The jump to 03:00:00 is also held at 0 s, and time goes on from there: 0.5 + 2 =
  // 2.5. In the zone row 10:00 at +01:00 is 09:00 UTC, which leaves 3 s.
  const std::vector<Case> cases = {
      {"midnight roll-over of a time of day", {"[23:59:58.500] ", "[23:59:59.750] ", "[00:00:01.000] "}, {0, 1.25, 2.5}, 0, 1},
      {"a daylight-saving step back", {"[02:59:59.000] ", "[02:00:00.500] ", "[02:00:01.500] "}, {0, 0, 1.0}, 1, 0},
      {"a clock jumping an hour forward", {"[01:59:59.000] ", "[01:59:59.500] ", "[03:00:00.000] ", "[03:00:02.000] "},
       {0, 0.5, 0.5, 2.5}, 1, 0},
      {"dated stamps across midnight", {"[2026-12-31 23:59:59.000] ", "[2027-01-01 00:00:01.000] "}, {0, 2}, 0, 0},
      {"a zone", {"2026-12-24T10:00:00.000+01:00 ", "2026-12-24T09:00:03.000Z "}, {0, 3}, 0, 0},
      {"ts across the new year", {"Dec 31 23:59:59 ", "Jan 01 00:00:02 "}, {0, 3}, 0, 1},
      {"grabserial since the start", {"[0.000000 0.000000] ", "[10.250000 10.250000] ", "[10.500000 0.250000] "}, {0, 10.25, 10.5},
       0, 0},
  };
  // Four lines the tool prints before its first iteration, in their order; longer stamp lists go
  // round them again.
  const std::vector<std::string> tool = {"Stress tests starting in 10 seconds", "(doSleep) Sleeping for 10 seconds.",
                                         "(doSleep) Done sleeping.", "(DVDLowInit) VARN_Open succeeded"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string capture;
    for (std::size_t k = 0; k < c.stamps.size(); ++k) capture += c.stamps[k] + tool[k % tool.size()] + "\n";
    const std::vector<double> got = readTimes(capture);
    ASSERT_EQ(got.size(), c.seconds.size());
    // Measured from the first line, so only the gaps count, not where a form's axis starts. A
    // first line left untimed would make all differences NaN and fail the row.
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_NEAR(got[k] - got[0], c.seconds[k], 1e-6) << "line " << k + 1;
    const report::Results r = report::checkText(capture);
    EXPECT_EQ(r.capture.timeSteps, c.steps);
    EXPECT_EQ(r.capture.midnightRolls, c.rolls);
  }
  // A delta form: the lines' seconds are the sums of their stamps, once a stamp has gone back.
  std::string deltas;
  // Read as a clock, 10.0 followed by 0.25 would be a step back. Here it is the sign that the
  // stamps are deltas, and the lines before it have to be placed as deltas too: 0 + 0.5 + 10 +
  // 0.25 = 10.75.
  const double d[] = {0.0, 0.5, 10.0, 0.25, 0.125};
  // std::to_string gives six decimals, so 0.5 is cut to "0.500" behind an extra "0" and 10.0 to
  // "10.000". Both then read as a two-digit second with milliseconds, such as [00:00:00.500].
  for (std::size_t k = 0; k < 5; ++k) deltas += "[00:00:" + std::string(d[k] < 10 ? "0" : "") + std::to_string(d[k]).substr(0, d[k] < 10 ? 5 : 6) + "] " + tool[k % 4] + "\n";
  const std::vector<double> got = readTimes(deltas);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_NEAR(got[3] - 0.0, 10.75, 1e-6);
  EXPECT_NEAR(got[4] - got[3], 0.125, 1e-6);
  EXPECT_EQ(report::checkText(deltas).capture.timeKind, report::TimeKind::Delta);

  // Two lines with the same stamp right after a second midnight are 0 s apart, not a step back
  // (a run of more than two days crosses midnight twice).
  std::vector<double> times = {86399.656, 86401.656, 86401.656};
  // 72 steps of 1200 s are exactly one day, so the last stamp shows the same time of day as the
  // first one after midnight, 00:00:01.656. The step before it reads 23:40:01.656, which puts the
  // second roll between the two; the repeated stamp then follows at once.
  for (int k = 1; k <= 72; ++k) times.push_back(86401.656 + 1200 * k);
  times.push_back(times.back());
  std::string days;
  for (std::size_t k = 0; k < times.size(); ++k) {
    char text[32];
    // The days are dropped and the rest is rounded to whole milliseconds before it is split, so no
    // field can round up to 60: 86401.656 s becomes 1656 ms and prints as 00:00:01.656.
    const long ms = std::lround(std::fmod(times[k], 86400.0) * 1000);
    std::snprintf(text, sizeof text, "[%02ld:%02ld:%02ld.%03ld] ", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    days += text + tool[k % tool.size()] + "\n";
  }
  const report::Results two = report::checkText(days);
  EXPECT_EQ(two.capture.midnightRolls, 2u);
  EXPECT_EQ(two.capture.timeSteps, 0u);
}

// A capture with no line of the tool: where most of its lines start with the same stamp-like
// prefix, the message says so and shows the first; plain foreign text gets the message alone.
TEST(Capture, UnknownPrefixIsNamed) {
  struct Case {
    const char* name;
    std::string text;
    const char* shown; // nullptr: no prefix named
  };
  // In the first row the stamps differ in their digits and even in the length of the fraction, yet
  // count as one prefix. In the second the escape code is noise and is left out of the prefix
  // shown. One stamped line of three is not most of them, so the last row names none.
  const std::vector<Case> cases = {
      {"a stamp of its own on every line", "2026/12/24 10:00:01.123 boot\n2026/12/24 10:00:01.223 Iteratio 0\n2026/12/24 10:00:02.5 up\n",
       "as line 1 starts: \"2026/12/24 10:00:01.123 \""},
      {"kernel stamps behind noise", "\x1b[0m<6>[   12.345678] usb 1-1: new\n<6>[   12.445678] usb 1-1: gone\n", "\"<6>[   12.345678] \""},
      {"text without a prefix", "hello\nworld 2026\n", nullptr},
      {"a stamp on one line of three", "12:00:01.5 hello\nworld\nagain\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const report::Results r = report::checkText(c.text);
    EXPECT_EQ(r.verdict, Verdict::InputError);
    EXPECT_THAT(r.verdictText, HasSubstr("none of its"));
    if (c.shown != nullptr) {
      EXPECT_THAT(r.verdictText, HasSubstr("seem to carry a prefix this checker does not know"));
      EXPECT_THAT(r.verdictText, HasSubstr(c.shown));
    } else {
      EXPECT_THAT(r.verdictText, ::testing::Not(HasSubstr("prefix")));
    }
  }
}

// Binary input is judged on more than a share of control bytes: random bytes are binary, a log
// behind any amount of noise is not.
TEST(Capture, BinaryJudgement) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated. Only the low 8
  // bits of a random number are kept, and there are enough to fill the reader's whole probe.
  std::mt19937 random(19);
  std::string noise(report::CaptureReader::kProbeBytes, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  // Feeds the bytes in one piece and asks after finish(), so short inputs that do not fill the
  // probe are judged as well.
  const auto judged = [](const std::string& bytes) {
    report::Checker checker("-");
    checker.feed(bytes.data(), bytes.size());
    checker.finish();
    return checker.looksBinary();
  };
  EXPECT_TRUE(judged(noise));
  EXPECT_TRUE(judged(std::string(1000, '\0')));
  EXPECT_FALSE(judged(std::string(3000, '\0') + "\n" + simLog(kFailed3)));
  EXPECT_FALSE(judged(std::string(64, '\xff') + simLog(kFailed3)));
  EXPECT_FALSE(judged("just some text\nwith \xc3\xa9 in it\n"));
  // The judgement alone would not be enough: the log behind the 3000 NUL bytes also has to be read
  // to its verdict.
  const report::Results r = report::checkText(std::string(3000, '\0') + "\n" + simLog(kFailed3));
  EXPECT_EQ(r.verdict, Verdict::Failed) << r.verdictText;
}

TEST(Capture, SummaryJsonAndPageShowTheFacts) {
  const std::string capture = capture_gen::withLineEnds(
      capture_gen::inFront(capture_gen::withPrefix(simLog(kFailed3), capture_gen::forms()[0]), 6, std::string(3, '\0')), "\r\n");
  const report::Results r = report::checkText(capture);
  ASSERT_EQ(r.verdict, Verdict::Failed) << r.verdictText;
  const std::string summary = report::checkSummaryText(r);
  EXPECT_THAT(summary, HasSubstr("capture: prefix tio on " + std::to_string(r.lines) + " lines, absolute time stamps to the ms; line ends CR LF " +
                                     std::to_string(r.lines) + "\n"));
  EXPECT_THAT(summary, HasSubstr("capture noise: 1 line with noise in front (3 bytes), 0 lines of noise alone, 0 tool lines behind foreign text\n"));
  // `j` is const, and on a const JSON object operator[] needs the key to exist. The zero count of
  // "lf" is therefore expected to be written out, not left away.
  const nlohmann::ordered_json j = report::captureJson(r.capture);
  EXPECT_EQ(j["prefix"]["form"], "tio");
  EXPECT_EQ(j["prefix"]["timeKind"], "absolute");
  EXPECT_EQ(j["prefix"]["resolution"], "ms");
  EXPECT_EQ(j["lineEnds"]["crlf"], r.lines);
  EXPECT_EQ(j["lineEnds"]["lf"], 0);
  std::ostringstream page;
  report::writeCaptureHtml(r.capture, page);
  EXPECT_THAT(page.str(), HasSubstr("<section id=\"capture\""));
  EXPECT_THAT(page.str(), HasSubstr("<code>tio</code>"));
}

} // namespace
