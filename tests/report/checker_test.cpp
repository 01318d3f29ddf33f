// tests/report/checker_test.cpp - the checker on logs that varn-sim prints at test time (host build
// and emulated target), as printed and altered the ways that matter.
#include "report/checker.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/section_digest.h"
#include "sim/loop.h" // sectionOf
#include "tests/report/sim_logs.h"

namespace {

using report::Contradiction;
using report::Verdict;
using report_test::flipLastDigit;
using report_test::joinLines;
using report_test::lineStarting;
using report_test::replaceLine;
using report_test::simLog;
using report_test::splitLines;
using ::testing::HasSubstr;

using Args = std::vector<std::string>;
// Iterations 0 to 2 and no verdict line. Many rows alter this log, because unaltered it is merely
// incomplete and a contradiction can only come from the alteration.
const Args kStopped3 = {"--stop-after", "3"};
// Iterations count from 0: three match and the fourth fails, so this log ends in iteration 3's
// "Strings differ" and the tool's failure line.
const Args kFailed3 = {"--fault", "corrupt=5@iter#3"};
const Args kReadErrorFails = {"--fault", "status=2@iter#1.3"};
// The read error leaves the data intact, so the sums still match and the run would go on; the stop
// after 2 iterations ends it.
const Args kReadErrorMatches = {"--fault", "recv-fail@iter#0.2", "--stop-after", "2"};

// Lines [first, first + count) removed (1-based).
std::string removeLines(const std::string& text, std::uint64_t first, std::uint64_t count) {
  std::vector<std::string> lines = splitLines(text);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first - 1),
              lines.begin() + static_cast<std::ptrdiff_t>(first - 1 + count));
  return joinLines(lines);
}

// The new line takes the number `before`, and the old line of that number and those behind it move
// down by one. Callers that insert more than once must look their places up again in the result.
std::string insertLine(const std::string& text, std::uint64_t before, const std::string& line) {
  std::vector<std::string> lines = splitLines(text);
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(before - 1), line);
  return joinLines(lines);
}

// Puts a CR in front of each LF and leaves the rest alone, so lines keep their numbers and
// contradiction lines can be looked up as before.
std::string crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Cut after `keep` characters of line n (1-based): the capture ends inside that line.
std::string cutInLine(const std::string& text, std::uint64_t n, std::size_t keep) {
  // Later lines go first, then the tail of line n. joinLines() ends the last line too, so that
  // line end is taken off again, or the line would look whole. Keeping 24 characters of iteration
  // 3's line leaves "Iteration 3: Reading 501", which looks complete but has only half of the size
  // 501920. `keep` must not exceed the line's length: resize() would pad it with NUL bytes.
  std::vector<std::string> lines = splitLines(text);
  lines.resize(n);
  lines.back().resize(keep);
  std::string out = joinLines(lines);
  out.pop_back();
  return out;
}

// Prints the size and offset that really belong to iteration i, so a log extended with this line
// can only be wrong in having the iteration at all.
std::string iterationLine(int i) {
  const sim::Section s = sim::sectionOf(static_cast<std::uint32_t>(i));
  return "Iteration " + std::to_string(i) + ": Reading " + std::to_string(s.size) + " bytes from offset " +
         std::to_string(s.offset);
}

// One row: a simulated run, an alteration of its console text and what the check must find in the
// result.
struct Case {
  const char* name;
  Args sim;          // the varn-sim run that makes the base log
  bool onTarget;     // the same run of the emulated ARM image
  std::function<std::string(const std::string&)> alter;
  // A failure and a contradiction are separate findings: a row may expect Inconsistent and still
  // name a failed iteration, when the mismatch was read before the contradicting line.
  Verdict verdict;
  Contradiction contradiction;
  // The contradiction's line in the altered log (0: none).
  std::function<std::uint64_t(const std::string& altered)> line;
  // The last iteration read to its end, and the one that failed; -1 stands for none, because 0 is
  // a real iteration.
  std::int64_t lastIteration;
  std::int64_t failedIteration;
  std::function<void(const report::Results&)> more; // further checks, or null
  // Placed last with a default so that rows for the full-length run can leave it out. The rows
  // that set 3 make iteration 2 the last one, which turns a log stopped after 3 iterations into a
  // whole run.
  std::uint32_t iterations = report::kIterations;
};

const auto asIs = [](const std::string& log) { return log; };
const auto noLine = [](const std::string&) { return std::uint64_t{0}; };
// Gives a function that returns the 1-based number of the first line starting with `prefix`, from
// the line starting with `after` on, or from the top if `after` is empty. It captures copies of
// both strings, since the table keeps it long after the arguments are gone.
auto lineOf(std::string prefix, std::string after = {}) {
  return [prefix, after](const std::string& log) {
    const std::uint64_t from = after.empty() ? 1 : lineStarting(log, after);
    const std::vector<std::string> lines = splitLines(log);
    for (std::size_t i = from - 1; i < lines.size(); ++i) {
      // rfind() from position 0 can only match at the start, so text further inside a line does
      // not count and the rest of the line is not searched.
      if (lines[i].rfind(prefix, 0) == 0) return std::uint64_t{i + 1};
    }
    return std::uint64_t{0};
  };
}
// Taken from the altered log, so it names an appended line, not the one that used to be last.
const auto lastLine = [](const std::string& log) { return std::uint64_t{splitLines(log).size()}; };

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"stopped after 3 iterations", kStopped3, false, asIs, Verdict::Incomplete, Contradiction::None, noLine, 2, -1,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("after iteration 2")); }},
      {"the emulated target stopped after 3", kStopped3, true, asIs, Verdict::Incomplete, Contradiction::None, noLine, 2,
       -1, nullptr},
      {"iteration 3 failed", kFailed3, false, asIs, Verdict::Failed, Contradiction::None, noLine, 3, 3,
       [](const report::Results& r) {
         // There is one section for each iteration checked, the failed one included: iterations 0
         // to 3 make 4, and as this run starts at 0 the index is the iteration's number.
         ASSERT_EQ(r.sections.size(), 4u);
         EXPECT_TRUE(r.sections[3].failed);
         EXPECT_EQ(r.sections[3].offset, 63544356u);
         EXPECT_EQ(r.sections[3].size, 501920u);
         // The disc range in the text is not the printed offset: it starts 0x40000 bytes higher,
         // at 63544356 + 262144 = 63806500 = 0x3CD9C24. Its end is the last byte itself, 63806500
         // + 501920 - 1 = 64308419 = 0x3D544C3.
         EXPECT_THAT(r.verdictText, HasSubstr("disc bytes 0x3CD9C24 to 0x3D544C3"));
         EXPECT_EQ(r.iterationsMatched, 3u);
       }},
      {"the emulated target failed in iteration 3", kFailed3, true, asIs, Verdict::Failed, Contradiction::None, noLine,
       3, 3, nullptr},
      {"a read error, then the mismatch", kReadErrorFails, false, asIs, Verdict::Failed, Contradiction::None, noLine, 1,
       1,
       [](const report::Results& r) {
         // The read error and the mismatch belong to the same iteration, 1, so the error is booked
         // on the section that failed.
         EXPECT_EQ(r.readErrorLines, 1u);
         ASSERT_EQ(r.sections.size(), 2u);
         EXPECT_EQ(r.sections[1].readErrors, 1u);
         EXPECT_THAT(r.verdictText, HasSubstr("with 1 read-error line"));
       }},
      {"a read error, still matched", kReadErrorMatches, false, asIs, Verdict::Incomplete, Contradiction::None, noLine,
       1, -1,
       [](const report::Results& r) {
         // A read error is no failure by itself. It is counted for the log and for section 0, and
         // the section still passes because its sums agreed.
         EXPECT_EQ(r.readErrorLines, 1u);
         EXPECT_EQ(r.sectionsWithReadErrors, 1u);
         ASSERT_EQ(r.sections.size(), 2u);
         EXPECT_EQ(r.sections[0].readErrors, 1u);
         EXPECT_FALSE(r.sections[0].failed);
       }},
      {"a digit of a Rand sum", kStopped3, false,
       [](const std::string& log) { return flipLastDigit(log, "Rand MD5 Sum:", lineStarting(log, "Iteration 1:")); },
       Verdict::Inconsistent, Contradiction::RandSum, lineOf("Rand MD5 Sum:", "Iteration 1:"), 0, -1,
       [](const report::Results& r) {
         // One digit off is a damaged line, not a wrong computation on the device.
         EXPECT_THAT(r.verdictText, HasSubstr("most likely damaged in the capture"));
         EXPECT_THAT(r.verdictText, ::testing::Not(HasSubstr("processor or memory fault")));
       }},
      {"the same digit of both sums", kStopped3, false,
       [](const std::string& log) {
         // With the same digit changed in both, the two sums still equal each other and "Strings
         // matched" still fits them. Only computing the pattern's digest anew shows that the Rand
         // sum is wrong.
         const std::uint64_t from = lineStarting(log, "Iteration 1:");
         return flipLastDigit(flipLastDigit(log, "Rand MD5 Sum:", from), "Disk MD5 Sum:", from);
       },
       Verdict::Inconsistent, Contradiction::RandSum, lineOf("Rand MD5 Sum:", "Iteration 1:"), 0, -1, nullptr},
      {"a Rand sum on the emulated target", kStopped3, true,
       [](const std::string& log) { return flipLastDigit(log, "Rand MD5 Sum:", lineStarting(log, "Iteration 2:")); },
       Verdict::Inconsistent, Contradiction::RandSum, lineOf("Rand MD5 Sum:", "Iteration 2:"), 1, -1, nullptr},
      {"matched after unequal sums", kStopped3, false,
       [](const std::string& log) { return flipLastDigit(log, "Disk MD5 Sum:", lineStarting(log, "Iteration 1:")); },
       Verdict::Inconsistent, Contradiction::Comparison, lineOf("Strings matched", "Iteration 1:"), 0, -1, nullptr},
      {"differ after equal sums", kFailed3, false,
       [](const std::string& log) {
         // The Rand sum stands 4 lines below the iteration line and the Disk sum one line above
         // it. Copying the Rand digits, which start after the 14 characters of "Rand MD5 Sum: ",
         // makes the sums equal, so that "Strings differ" becomes the line that contradicts.
         const std::uint64_t rand = lineStarting(log, "Iteration 3:") + 4;
         const std::string sum = splitLines(log)[rand - 1].substr(14);
         return replaceLine(log, "Disk MD5 Sum:", "Disk MD5 Sum: " + sum, rand - 1);
       },
       Verdict::Inconsistent, Contradiction::Comparison, lineOf("Strings differ"), 2, -1, nullptr},
      {"a size", kStopped3, false,
       [](const std::string& log) {
         // Size and offset of an iteration are fixed by the tool's random sequence, so a size 32
         // bytes larger than the draw is wrong although the line is well formed. The message names
         // another build as a cause, since that would draw differently.
         const sim::Section s = sim::sectionOf(2);
         return replaceLine(log, "Iteration 2:",
                            "Iteration 2: Reading " + std::to_string(s.size + 32) + " bytes from offset " +
                                std::to_string(s.offset));
       },
       Verdict::Inconsistent, Contradiction::SectionDraw, lineOf("Iteration 2:"), 1, -1,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("another build")); }},
      {"an offset", kStopped3, false,
       [](const std::string& log) {
         // The draw is checked as soon as the iteration line is read. With iteration 0 at fault
         // nothing has been completed yet, hence a last iteration of -1.
         const sim::Section s = sim::sectionOf(0);
         return replaceLine(log, "Iteration 0:",
                            "Iteration 0: Reading " + std::to_string(s.size) + " bytes from offset " +
                                std::to_string(s.offset + 4));
       },
       Verdict::Inconsistent, Contradiction::SectionDraw, lineOf("Iteration 0:"), -1, -1, nullptr},
      {"a skipped iteration", kStopped3, false,
       [](const std::string& log) { return removeLines(log, lineStarting(log, "Iteration 1:"), 8); },
       Verdict::Inconsistent, Contradiction::IterationNumber, lineOf("Iteration 2:"), 0, -1, nullptr},
      {"a repeated iteration", kStopped3, false,
       [](const std::string& log) {
         std::vector<std::string> lines = splitLines(log);
         const std::uint64_t first = lineStarting(log, "Iteration 1:");
         // The 8 lines are copied out first because insert() may not take its range from the
         // vector it inserts into.
         const std::vector<std::string> block(lines.begin() + static_cast<std::ptrdiff_t>(first - 1),
                                              lines.begin() + static_cast<std::ptrdiff_t>(first + 7));
         lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(first + 7), block.begin(), block.end());
         return joinLines(lines);
       },
       Verdict::Inconsistent, Contradiction::IterationNumber, [](const std::string& log) {
         // lineStarting() finds the first of the two equal lines; the repeated block begins 8
         // lines below it, and that is where the numbering goes wrong.
         return lineStarting(log, "Iteration 1:") + 8; }, 1, -1, nullptr},
      {"PASSED after 3 iterations", kStopped3, false,
       [](const std::string& log) { return log + "(dvd_main) Exiting normally (PASSED)\n"; }, Verdict::Inconsistent,
       Contradiction::VerdictCause, lastLine, 2, -1, nullptr},
      {"a failed verdict without a mismatch", kStopped3, false,
       [](const std::string& log) { return log + "do_read_stress failed\n"; }, Verdict::Inconsistent,
       Contradiction::VerdictCause, lastLine, 2, -1, nullptr},
      {"PASSED after a mismatch", kFailed3, false,
       [](const std::string& log) { return replaceLine(log, "do_read_stress failed", "(dvd_main) Exiting normally (PASSED)"); },
       Verdict::Inconsistent, Contradiction::VerdictCause, lastLine, 3, 3, nullptr},
      {"a tool line after the verdict", kFailed3, false,
       [](const std::string& log) { return log + "Strings differ\n"; }, Verdict::Inconsistent,
       Contradiction::Sequence, lastLine, 3, 3, nullptr},
      {"exit's line after the verdict", kFailed3, false, [](const std::string& log) { return log + "exit(0) called\n"; },
       Verdict::Failed, Contradiction::None, noLine, 3, 3,
       [](const report::Results& r) {
         // The exit line is the tool's own and may follow the verdict, unlike the "Strings differ"
         // of the row above. Its status 0 does not soften the failure.
         EXPECT_TRUE(r.exitLine);
         EXPECT_EQ(r.exitStatus, 0);
       }},
      {"cut inside a digest line", kFailed3, false,
       [](const std::string& log) { return cutInLine(log, lineStarting(log, "Iteration 3:") + 3, 20); },
       Verdict::Incomplete, Contradiction::None, noLine, 2, -1,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("cut short")); }},
      {"cut inside an iteration line's number", kFailed3, false,
       [](const std::string& log) { return cutInLine(log, lineStarting(log, "Iteration 3:"), 24); },
       Verdict::Incomplete, Contradiction::None, noLine, 2, -1, nullptr},
      {"cut inside the start line", kFailed3, false, [](const std::string& log) { return cutInLine(log, 1, 9); },
       Verdict::Incomplete, Contradiction::None, noLine, -1, -1, nullptr},
      {"a whole wrong line at the end, without its line end", kStopped3, false,
       [](const std::string& log) { return log + "Strings matched"; }, Verdict::Inconsistent, Contradiction::Sequence,
       lastLine, 2, -1, nullptr},
      {"an upper-case digest at the end, without its line end", kFailed3, false,
       [](const std::string& log) {
         std::vector<std::string> lines = splitLines(log);
         // An index, not a line number: the Disk line is 3 below the iteration line, which counted
         // from 0 is + 2. The resize then makes it the last line.
         const std::size_t disk = lineStarting(log, "Iteration 3:") + 2;
         lines.resize(disk + 1);
         for (std::size_t i = 14; i < lines[disk].size(); ++i) lines[disk][i] = static_cast<char>(std::toupper(lines[disk][i]));
         const std::string out = joinLines(lines);
         // Takes off the final line end. The line still has all its 32 digits, so it must be
         // judged as a whole line with wrong text and not excused as cut short.
         return out.substr(0, out.size() - 1);
       },
       Verdict::Inconsistent, Contradiction::Sequence, lastLine, 2, -1, nullptr},
      {"cut before the verdict", kFailed3, false,
       [](const std::string& log) { return removeLines(log, splitLines(log).size(), 1); }, Verdict::Incomplete,
       Contradiction::None, noLine, 3, 3,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("without its verdict line")); }},
      {"the verdict without its line end", kFailed3, false,
       [](const std::string& log) { return log.substr(0, log.size() - 1); }, Verdict::Failed, Contradiction::None,
       noLine, 3, 3, nullptr},
      {"CRLF line ends", kFailed3, false, [](const std::string& log) { return crlf(log); }, Verdict::Failed,
       Contradiction::None, noLine, 3, 3, nullptr},
      {"CRLF, a Rand sum changed", kStopped3, false,
       [](const std::string& log) { return crlf(flipLastDigit(log, "Rand MD5 Sum:", lineStarting(log, "Iteration 2:"))); },
       Verdict::Inconsistent, Contradiction::RandSum, lineOf("Rand MD5 Sum:", "Iteration 2:"), 1, -1, nullptr},
      {"interleaved foreign lines", kFailed3, false,
       [](const std::string& log) {
         // The place of each later insertion is looked up in `out`, as the earlier ones have moved
         // the lines. The third text starts with "Iteration" like the tool's own line and still
         // has to be taken as foreign.
         std::string out = insertLine(log, 1, "U-Boot 2011.09 (debug host)");
         out = insertLine(out, lineStarting(out, "Rand MD5 Sum:"), "[host] semihosting: 15 bytes");
         out = insertLine(out, lineStarting(out, "Iteration 3:"), "Iteration counter of the host: 12");
         return out;
       },
       Verdict::Failed, Contradiction::None, noLine, 3, 3,
       [](const report::Results& r) {
         EXPECT_EQ(r.foreignLines, 3u);
         ASSERT_EQ(r.foreignSamples.size(), 3u);
         EXPECT_EQ(r.foreignSamples[0].number, 1u);
         EXPECT_EQ(r.foreignSamples[0].text, "U-Boot 2011.09 (debug host)");
         EXPECT_EQ(r.foreignSamples[1].number, 10u);
       }},
      {"binary noise between lines", kStopped3, false,
       [](const std::string& log) { return insertLine(log, 6, std::string("\x01\xff\x00\x1b[0m", 6)); },
       Verdict::Incomplete, Contradiction::None, noLine, 2, -1,
       [](const report::Results& r) { EXPECT_EQ(r.foreignLines, 1u); }},
      {"upper-case hex in a digest", kStopped3, false,
       [](const std::string& log) {
         const std::uint64_t n = lineStarting(log, "Disk MD5 Sum:");
         std::string line = splitLines(log)[n - 1];
         // Starts at character 14, the first digit, so the line's wording stays as the tool prints
         // it. The tool writes its digests in lower case, and a full-length line that differs in
         // this is a contradiction.
         std::transform(line.begin() + 14, line.end(), line.begin() + 14, [](char c) { return static_cast<char>(std::toupper(c)); });
         return replaceLine(log, "Disk MD5 Sum:", line);
       },
       Verdict::Inconsistent, Contradiction::Sequence, lineOf("Disk MD5 Sum:"), -1, -1, nullptr},
      {"a digest line one digit short (capture damage: checked on)", kStopped3, false,
       [](const std::string& log) {
         // A missing digit is something a capture can lose, unlike a digit in the wrong case. The
         // iteration is listed as unverified and checking goes on, so all 3 iterations still count
         // as checked.
         const std::uint64_t n = lineStarting(log, "Rand MD5 Sum:");
         std::string line = splitLines(log)[n - 1];
         line.pop_back();
         return replaceLine(log, "Rand MD5 Sum:", line);
       },
       Verdict::Incomplete, Contradiction::None, noLine, 2, -1,
       [](const report::Results& r) {
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_EQ(r.unverified[0].iteration, 0);
         EXPECT_EQ(r.unverified[0].line.number, 9u);
         EXPECT_EQ(r.iterationsChecked, 3u);
       }},
      {"a log that starts mid-run: checked from iteration 0 on", kStopped3, false,
       [](const std::string& log) { return removeLines(log, 1, 4); }, Verdict::Incomplete, Contradiction::None, noLine, 2,
       -1,
       [](const report::Results& r) {
         // Without its 4 set-up lines the log opens with iteration 0's line, so nothing is
         // skipped, but the start is still reported as late.
         EXPECT_TRUE(r.lateStart);
         EXPECT_EQ(r.captureBeginsIteration, 0);
         EXPECT_EQ(r.captureBeginsLine, 1u);
       }},
      {"more read-error lines than reads", kStopped3, false,
       [](const std::string& log) {
         // Iteration 0 reads its 393440 bytes in 385 chunks: a 386th error line cannot be the tool's.
         std::string out = log;
         for (int i = 0; i < 386; ++i) out = insertLine(out, 6, "ERROR - Read command had an error");
         return out;
       },
       Verdict::Inconsistent, Contradiction::Sequence, [](const std::string&) { return std::uint64_t{6 + 385}; }, -1,
       -1, nullptr},
      {"a check message the loop never causes", kStopped3, false,
       [](const std::string& log) { return insertLine(log, 6, "Error: disk offset is not word aligned"); },
       Verdict::Inconsistent, Contradiction::Sequence, [](const std::string&) { return std::uint64_t{6}; }, -1, -1,
       nullptr},
      {"PASSED after the last iteration", kStopped3, false,
       [](const std::string& log) { return log + "(dvd_main) Exiting normally (PASSED)\n"; }, Verdict::Passed,
       Contradiction::None, noLine, 2, -1, nullptr, 3},
      {"an iteration past the last", kStopped3, false,
       [](const std::string& log) { return log + iterationLine(3) + "\n"; }, Verdict::Inconsistent,
       Contradiction::IterationNumber, lastLine, 2, -1,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("after iteration 2, the last one")); }, 3},
      {"iteration 100000", kStopped3, false,
       [](const std::string& log) { return log + "Iteration 100000: Reading 0 bytes from offset 0\n"; },
       Verdict::Inconsistent, Contradiction::IterationNumber, lastLine, 2, -1, nullptr},
      {"open refused", {"--fault", "open=-6"}, false, asIs, Verdict::Failed, Contradiction::None, noLine, -1, -1,
       [](const report::Results& r) { EXPECT_THAT(r.setupFailure, HasSubstr("pathname does not exist")); }},
      {"disc-ID read failed", {"--fault", "status=2@disc-id"}, false, asIs, Verdict::Failed, Contradiction::None,
       noLine, -1, -1,
       [](const report::Results& r) { EXPECT_THAT(r.setupFailure, HasSubstr("ERROR - Command had an error")); }},
      {"disc-ID read failed, the thread lived on", {"--fault", "status=16@disc-id,destroy-returns", "--stop-after", "1"},
       false, asIs, Verdict::Incomplete, Contradiction::None, noLine, 0, -1,
       [](const report::Results& r) {
         // The set-up failure stays on record as the first problem although the run went on
         // afterwards. The verdict is incomplete, not failed, because the tool did not end there.
         ASSERT_FALSE(r.problems.empty());
         EXPECT_EQ(r.problems[0].kind, report::ProblemKind::SetupFailure);
       }},
      {"reply queue not created", {"--fault", "queue#0=-1"}, false, asIs, Verdict::Failed, Contradiction::None, noLine,
       -1, -1, [](const report::Results& r) { EXPECT_THAT(r.setupFailure, HasSubstr("queue")); }},
      {"the disc-ID completion never came", {"--fault", "lost@disc-id"}, false, asIs, Verdict::Incomplete,
       Contradiction::None, noLine, -1, -1,
       [](const report::Results& r) { EXPECT_THAT(r.verdictText, HasSubstr("in the set-up")); }},
  };
  return table;
}

// What two readings of one log must agree on.
void expectSame(const report::Results& a, const report::Results& b) {
  // Compares the findings, and of the lists only their lengths. The callers hold one reading in
  // small pieces against one of the whole text.
  EXPECT_EQ(a.verdict, b.verdict);
  EXPECT_EQ(a.verdictText, b.verdictText);
  EXPECT_EQ(a.contradictionLine, b.contradictionLine);
  EXPECT_EQ(a.lines, b.lines);
  EXPECT_EQ(a.iterationsChecked, b.iterationsChecked);
  EXPECT_EQ(a.lastIteration, b.lastIteration);
  EXPECT_EQ(a.readErrorLines, b.readErrorLines);
  EXPECT_EQ(a.foreignLines, b.foreignLines);
  EXPECT_EQ(a.sections.size(), b.sections.size());
  EXPECT_EQ(a.problems.size(), b.problems.size());
}

TEST(Checker, LogsAsPrintedAndAltered) {
  const std::string image = report_test::targetImage();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    if (c.onTarget && image.empty()) {
      // A printed note and `continue` rather than GTEST_SKIP, which would return from the test and
      // drop the rows after this one.
      std::printf("skipped \"%s\": no target image\n", c.name);
      continue;
    }
    Args args = c.sim;
    // The image goes in front of the row's own arguments; `args` is a copy, so the shared table is
    // not changed.
    if (c.onTarget) args.insert(args.begin(), {"--target", image});
    const std::string& base = simLog(args);
    ASSERT_FALSE(base.empty());
    const std::string log = c.alter(base);

    report::CheckerOptions options;
    options.iterations = c.iterations;
    const report::Results r = report::checkText(log, "-", options);
    EXPECT_EQ(r.verdict, c.verdict) << r.verdictText;
    EXPECT_EQ(r.contradiction, c.contradiction) << r.verdictText;
    // The expected place is computed from the altered log, the same text the checker read.
    EXPECT_EQ(r.contradictionLine, c.line(log)) << r.verdictText;
    EXPECT_EQ(r.lastIteration, c.lastIteration);
    EXPECT_EQ(r.failedIteration, c.failedIteration);
    EXPECT_EQ(r.sections.size(), r.iterationsChecked);
    if (c.more) c.more(r);

    // The same log in small pieces, with every Rand sum digested as soon as it is read (so a wrong
    // one is found after later lines have been taken), must give the same results.
    options.batchBytes = 1;
    // A new checker, since one holds the state of the log it has read. Steps of 1 to 7 bytes cut
    // the text at changing places inside lines, so a line has to be put together from several
    // pieces.
    report::Checker pieces("-", options);
    for (std::size_t at = 0, step = 1; at < log.size(); at += step, step = step % 7 + 1) {
      pieces.feed(log.data() + at, std::min(step, log.size() - at));
    }
    pieces.finish();
    expectSame(pieces.results(), r);
  }
}

TEST(Checker, ShortBuildRunsToItsVerdict) {
  // The short build of the tool runs iterations 44372 to 44374 of the same sequence: its logs are
  // whole runs, passed and failed, with the same draws and digests as the product's.
  report::CheckerOptions shortBuild;
  // Both numbers are needed: the first iteration tells where the numbering starts, and 44375 is
  // the number after the last. With only one of them set, the passed run would not be read as
  // complete.
  shortBuild.firstIteration = 44372;
  shortBuild.iterations = 44375;
  struct ShortCase {
    const char* name;
    Args sim;
    bool onTarget;
    std::function<std::string(const std::string&)> alter;
    report::CheckerOptions options;
    Verdict verdict;
    std::uint64_t contradictionLine;
    std::int64_t failedIteration;
  };
  // The fault's #2 counts iterations of this run from 0, so it strikes 44374. The line numbers
  // follow from 4 set-up lines and 8 per iteration: with the last block removed PASSED stands at 4
  // + 16 + 1 = 21, and under the product's numbering the first iteration line, 5, is already
  // wrong.
  const std::vector<ShortCase> table = {
      {"passed", {}, false, asIs, shortBuild, Verdict::Passed, 0, -1},
      {"passed on the emulated target", {}, true, asIs, shortBuild, Verdict::Passed, 0, -1},
      {"passed, then exit's line", {"--fault", "destroy-returns"}, false, asIs, shortBuild, Verdict::Passed, 0, -1},
      {"failed in its last iteration", {"--fault", "corrupt=5@iter#2"}, false, asIs, shortBuild, Verdict::Failed, 0,
       44374},
      {"failed on the emulated target", {"--fault", "corrupt=5@iter#2"}, true, asIs, shortBuild, Verdict::Failed, 0,
       44374},
      {"PASSED with its last iteration missing", {}, false,
       [](const std::string& log) { return removeLines(log, lineStarting(log, "Iteration 44374:"), 8); }, shortBuild,
       Verdict::Inconsistent, 21, -1},
      {"the product's numbering expected", {}, false, asIs, report::CheckerOptions{}, Verdict::Inconsistent, 5, -1},
  };
  const std::string image = report_test::shortTargetImage();
  for (const ShortCase& c : table) {
    SCOPED_TRACE(c.name);
    if (c.onTarget && image.empty()) continue;
    Args args = c.sim;
    if (c.onTarget) args.insert(args.begin(), {"--target", image});
    const test_support::Result& run = report_test::shortSimRun(args);
    const report::Results r = report::checkText(c.alter(run.out), "-", c.options);
    EXPECT_EQ(r.verdict, c.verdict) << r.verdictText;
    EXPECT_EQ(r.contradictionLine, c.contradictionLine) << r.verdictText;
    EXPECT_EQ(r.failedIteration, c.failedIteration);
    if (c.verdict == Verdict::Passed) {
      EXPECT_EQ(r.iterationsChecked, 3u);
      EXPECT_EQ(r.lastIteration, 44374);
      // The exit line is expected in the one row that lets the tool reach it. The extra
      // parentheses keep the comma inside the braces from splitting the macro's arguments.
      EXPECT_EQ(r.exitLine, (c.sim == Args{"--fault", "destroy-returns"}));
    }
  }
}

TEST(Checker, RandomFaultRunsAreConsistentAndAgreeWithVarnSim) {
  // Whatever the drive does, the tool's own output is consistent, and the checker's verdict is the
  // one varn-sim's exit status gives (1 failed, 3 stopped: incomplete).
  for (int seed = 1; seed <= 12; ++seed) {
    // The seed is the only thing that changes between the runs, so a failing one can be repeated
    // from the trace. The stop after 20 iterations bounds the runs that meet no decisive fault.
    const Args args = {"--fault", "random:" + std::to_string(seed) + ":0.0005", "--stop-after", "20"};
    SCOPED_TRACE(report_test::joinLines(args));
    const test_support::Result& run = report_test::simRun(args);
    const report::Results r = report::checkText(run.out);
    // Another exit status would mean that the simulator itself went wrong, and the two-way choice
    // of verdict below would then be meaningless.
    ASSERT_TRUE(run.status == 1 || run.status == 3) << run.status;
    EXPECT_EQ(r.verdict, run.status == 1 ? Verdict::Failed : Verdict::Incomplete) << r.verdictText;
    EXPECT_EQ(r.foreignLines, 0u);
    // A failed run has checked its failed iteration too: failing in iteration 4 makes 5. A failure
    // before iteration 0 leaves -1, which gives 0. A stopped run has checked all 20.
    EXPECT_EQ(r.iterationsChecked, run.status == 1 ? std::uint64_t(r.failedIteration + 1) : 20u);
  }
}

TEST(Checker, AContradictionStopsTheReading) {
  // A wrong Rand sum found late (at finish) takes back what was read after it: sections, counts,
  // the failure that followed.
  const std::string& base = simLog(kFailed3);
  // The log has a true failure in iteration 3 and a foreign line behind the altered sum, so there
  // is something to take back in the failure, the iteration count and the foreign count.
  const std::string log = flipLastDigit(base, "Rand MD5 Sum:", lineStarting(base, "Iteration 1:")) + "host says bye\n";
  const report::Results r = report::checkText(log);
  EXPECT_EQ(r.verdict, Verdict::Inconsistent);
  // The whole log's lines are counted; checking stopped at the contradiction.
  EXPECT_EQ(r.checkedLines, lineStarting(log, "Iteration 1:") + 4);
  EXPECT_EQ(r.lines, splitLines(log).size());
  EXPECT_EQ(r.bytes, log.size());
  // Only iteration 0 remains; iteration 1 holds the wrong sum and is not counted.
  EXPECT_EQ(r.iterationsChecked, 1u);
  EXPECT_EQ(r.failedIteration, -1);
  EXPECT_EQ(r.foreignLines, 0u);
  // One problem in all: the mismatch of iteration 3, read before the wrong sum was noticed, must
  // not stay in the list.
  ASSERT_EQ(r.problems.size(), 1u);
  EXPECT_EQ(r.problems[0].kind, report::ProblemKind::Contradiction);
  EXPECT_EQ(r.problems[0].iteration, 1);
}

// Lines [1, n] of the log (1-based), each with its line end.
std::string firstLines(const std::string& text, std::uint64_t n) {
  // `n` must not exceed the number of lines, or resize() would add empty ones.
  std::vector<std::string> lines = splitLines(text);
  lines.resize(n);
  return joinLines(lines);
}

// The line starting with prefix (from line `from` on) with `inside` put into it after `at` bytes:
// another writer's text interleaved with the tool's line on the console.
std::string interleave(const std::string& text, const std::string& prefix, std::size_t at, const std::string& inside,
                       std::uint64_t from = 1) {
  // Changes the first line that fits and no other, and adds no line, so line numbers found before
  // the call stay valid. If nothing fits, the text comes back unaltered.
  std::vector<std::string> lines = splitLines(text);
  for (std::size_t i = from - 1; i < lines.size(); ++i) {
    if (lines[i].rfind(prefix, 0) != 0) continue;
    // `at` counts from the start of the tool's line: 20 in a Disk line leaves the label and 6
    // digits in front of the foreign text. A value past the line's end makes insert() throw.
    lines[i].insert(at, inside);
    break;
  }
  return joinLines(lines);
}

const std::string kKernel = "[   12.345678] usb 1-1: new high-speed USB device number 2";

// Captures of real runs as they come from devices: damaged lines, late starts, several runs. Each
// row gives the status, the failed iteration, the runs and the deciding one.
TEST(Checker, CapturesWithDamageLateStartsAndRuns) {
  report::CheckerOptions shortBuild;
  shortBuild.firstIteration = 44372;
  shortBuild.iterations = 44375;
  // The logs are built by functions called when their row is reached, so a row's simulator run
  // happens inside that row's trace.
  const auto passedShort = [] { return report_test::shortSimRun({}).out; };
  const auto failedShort = [] { return report_test::shortSimRun({"--fault", "corrupt=5@iter#2"}).out; };
  // As in the table above, -1 means no failed iteration. `more` also gets the log, because its
  // checks look up lines in it.
  struct CaptureCase {
    const char* name;
    std::function<std::string()> log;
    report::CheckerOptions options;
    Verdict verdict;
    std::int64_t failedIteration;
    std::size_t runs;
    // Counts from 0, while the verdict's text counts runs from 1: a decidingRun of 1 reads "run 2
    // of 2".
    std::size_t decidingRun;
    std::function<void(const report::Results&, const std::string& log)> more;
  };
  const std::vector<CaptureCase> table = {
      {"kernel text inside a Disk line: checked on, its iteration unverified",
       [] { return interleave(simLog(kStopped3), "Disk MD5 Sum:", 20, kKernel, lineStarting(simLog(kStopped3), "Iteration 1:")); },
       {}, Verdict::Incomplete, -1, 1, 0,
       [](const report::Results& r, const std::string&) {
         // The damaged iteration is counted as checked and also listed as unverified. It is not
         // decisive, since it carries no failure, and the line is known as the tool's, so it is
         // not foreign.
         EXPECT_EQ(r.iterationsChecked, 3u);
         EXPECT_EQ(r.lastIteration, 2);
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_EQ(r.unverified[0].iteration, 1);
         EXPECT_FALSE(r.unverified[0].decisive);
         EXPECT_THAT(r.unverified[0].claim, HasSubstr("Disk MD5 Sum"));
         EXPECT_EQ(r.foreignLines, 0u);
       }},
      {"a Disk line cut in two by kernel text on its own line", [] {
         const std::string& log = simLog(kStopped3);
         // A 1-based line number, so used as an index it points just behind the Disk line, where
         // the two new lines go. The digits from character 20 on are saved before the line is cut
         // there.
         const std::uint64_t disk = lineStarting(log, "Disk MD5 Sum:");
         std::vector<std::string> lines = splitLines(log);
         const std::string rest = lines[disk - 1].substr(20);
         lines[disk - 1].resize(20);
         lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(disk), {kKernel, rest});
         return joinLines(lines);
       },
       {}, Verdict::Incomplete, -1, 1, 0,
       [](const report::Results& r, const std::string&) {
         EXPECT_EQ(r.lastIteration, 2);
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_EQ(r.unverified[0].iteration, 0);
         EXPECT_EQ(r.foreignLines, 2u);  // the kernel line and the digest's other half
       }},
      {"the failed iteration's Disk line damaged: still failed, the damage named decisive",
       [] { return interleave(simLog(kFailed3), "Disk MD5 Sum:", 30, kKernel, lineStarting(simLog(kFailed3), "Iteration 3:")); },
       {}, Verdict::Failed, 3, 1, 0,
       [](const report::Results& r, const std::string&) {
         // The failure is told by the lines after the damaged one, so the verdict stands. The Disk
         // sum itself can't be read, and the result leaves it empty instead of giving half a
         // digest.
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_TRUE(r.unverified[0].decisive);
         EXPECT_THAT(r.verdictText, HasSubstr("the line that decides it is damaged"));
         EXPECT_EQ(r.failedDiskSum, "");
       }},
      {"\"Strings differ\" damaged: the next line tells it, still failed",
       [] { return interleave(simLog(kFailed3), "Strings differ", 10, "\x1b[0m" + kKernel); }, {}, Verdict::Failed, 3, 1, 0,
       [](const report::Results& r, const std::string&) {
         // The damaged line is the one that states the mismatch. The tool's failure line right
         // after it can only follow a mismatch, so iteration 3 still counts as failed.
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_TRUE(r.unverified[0].decisive);
         EXPECT_EQ(r.unverified[0].iteration, 3);
       }},
      {"the verdict line damaged at the log's end: still failed",
       [] { return interleave(simLog(kFailed3), "do_read_stress failed", 9, kKernel); }, {}, Verdict::Failed, 3, 1, 0,
       [](const report::Results& r, const std::string&) {
         // Damage to the verdict line is listed as an unverified claim, not as a foreign line, and
         // the mismatch before it is enough for the failed verdict.
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_EQ(r.unverified[0].claim, "the verdict line");
         EXPECT_EQ(r.foreignLines, 0u);
       }},
      {"damage never hides a failure: \"Strings differ\" damaged as the capture's last line", [] {
         const std::string& log = simLog(kFailed3);
         // The log is cut first, so the damaged line is the very last and nothing behind it can
         // confirm the mismatch. The run is incomplete for want of a verdict line, yet iteration 3
         // is still reported as failed.
         const std::string cut = firstLines(log, lineStarting(log, "Strings differ"));
         return interleave(cut, "Strings differ", 8, kKernel);
       },
       {}, Verdict::Incomplete, 3, 1, 0,
       [](const report::Results& r, const std::string&) {
         EXPECT_THAT(r.verdictText, HasSubstr("after iteration 3 failed, without its verdict line"));
         ASSERT_EQ(r.unverified.size(), 1u);
         EXPECT_TRUE(r.unverified[0].decisive);
         EXPECT_EQ(r.foreignLines, 0u);
       }},
      {"damage never hides a failure: the Rand line damaged, then Strings differ",
       [] { return interleave(simLog(kFailed3), "Rand MD5 Sum:", 16, kKernel, lineStarting(simLog(kFailed3), "Iteration 3:")); },
       {}, Verdict::Failed, 3, 1, 0, nullptr},
      {"damage hides no contradiction: a wrong Rand sum after a damaged Disk line", [] {
         const std::string& log = simLog(kStopped3);
         // Valid for both alterations, as putting text inside a line moves no lines. The damaged
         // Disk line leaves the comparison open, but the Rand sum is checked against the pattern
         // by itself.
         const std::uint64_t it1 = lineStarting(log, "Iteration 1:");
         return flipLastDigit(interleave(log, "Disk MD5 Sum:", 20, kKernel, it1), "Rand MD5 Sum:", it1);
       },
       {}, Verdict::Inconsistent, -1, 1, 0,
       [](const report::Results& r, const std::string& log) {
         EXPECT_EQ(r.contradiction, Contradiction::RandSum);
         EXPECT_EQ(r.contradictionLine, lineStarting(log, "Iteration 1:") + 4);
       }},
      {"a whole line out of order stays a contradiction", [] {
         const std::string& log = simLog(kStopped3);
         // Puts a complete, well-formed line directly below the iteration line. Damage can't
         // explain such a line, so it is not treated as an unverified one.
         return insertLine(log, lineStarting(log, "Iteration 1:") + 1, "Strings matched");
       },
       {}, Verdict::Inconsistent, -1, 1, 0,
       [](const report::Results& r, const std::string&) { EXPECT_EQ(r.contradiction, Contradiction::Sequence); }},
      {"late start mid-line in iteration 34", [] {
         const std::string& log = simLog({"--fault", "corrupt=5@iter#40"});
         const std::size_t at = log.find("Iteration 34:");
         // Skips the 7 letters "Iterati", so the capture opens with "on 34: Reading ...". If the
         // iteration is not in the log the result is empty, and the check for an empty log stops
         // the row.
         return at == std::string::npos ? std::string() : log.substr(at + 7);
       },
       {}, Verdict::Failed, 40, 1, 0,
       [](const report::Results& r, const std::string&) {
         EXPECT_TRUE(r.lateStart);
         EXPECT_EQ(r.captureBeginsIteration, 35);
         EXPECT_EQ(r.captureBeginsLine, 9u);
         EXPECT_EQ(r.skippedLines, 7u);   // the rest of iteration 34
         EXPECT_EQ(r.foreignLines, 1u);   // the cut iteration line
         EXPECT_EQ(r.iterationsChecked, 6u);
         ASSERT_EQ(r.runs.size(), 1u);
         EXPECT_EQ(r.runs[0].firstIteration, 35);
       }},
      {"late start at an iteration line of the short build's run: passed", [=] {
         const std::string log = passedShort();
         // Begins exactly at an iteration line, so there is nothing to skip. The run passes on the
         // 2 iterations it shows, and the text says from where on, so it can't be taken for a
         // check of all 3.
         return log.substr(log.find("Iteration 44373:"));
       },
       shortBuild, Verdict::Passed, -1, 1, 0,
       [](const report::Results& r, const std::string&) {
         EXPECT_EQ(r.captureBeginsIteration, 44373);
         EXPECT_THAT(r.verdictText, HasSubstr("the 2 iterations from iteration 44373 on"));
       }},
      {"a reset in iteration 1, then a whole failed run", [] {
         const std::string& stopped = simLog(kStopped3);
         // Keeps iteration 1's line and the two below it, so the first run breaks off with only
         // iteration 0 complete. The second run then begins 3 lines below that iteration line.
         return firstLines(stopped, lineStarting(stopped, "Iteration 1:") + 2) + simLog(kFailed3);
       },
       {}, Verdict::Failed, 3, 2, 1,
       [](const report::Results& r, const std::string& log) {
         EXPECT_EQ(r.runs[0].end, report::RunEnd::Restarted);
         EXPECT_EQ(r.runs[0].lastIteration, 0);
         EXPECT_EQ(r.runs[0].firstIteration, 0);
         EXPECT_THAT(r.runs[0].endText, HasSubstr("the tool started again"));
         EXPECT_EQ(r.runs[1].firstLine, lineStarting(log, "Iteration 1:") + 3);
         EXPECT_EQ(r.runs[1].lastLine, splitLines(log).size());
         EXPECT_THAT(r.verdictText, HasSubstr("run 2 of 2: a consistent log of a failed run: iteration 3 failed"));
       }},
      {"a reset mid-line, then a whole failed run", [] {
         const std::string& stopped = simLog(kStopped3);
         std::string cut = firstLines(stopped, lineStarting(stopped, "Disk MD5 Sum:"));
         // Takes off the line end and 9 digits, so the second run's first line is glued to half a
         // digest. The new start has to be found inside that line, and no part of it counted as
         // foreign.
         cut.resize(cut.size() - 10);
         return cut + simLog(kFailed3);
       },
       {}, Verdict::Failed, 3, 2, 1,
       [](const report::Results& r, const std::string&) {
         EXPECT_EQ(r.runs[0].end, report::RunEnd::Restarted);
         EXPECT_EQ(r.runs[0].verdict, Verdict::Incomplete);
         EXPECT_EQ(r.foreignLines, 0u);
       }},
      {"a passed run, then a run that fails", [=] { return passedShort() + failedShort(); }, shortBuild, Verdict::Failed,
       44374, 2, 1,
       [](const report::Results& r, const std::string&) {
         // The runs are judged one by one, and the first keeps its pass. The whole log takes the
         // verdict of the run that failed, whichever comes first, as the next row shows with the
         // order turned round.
         EXPECT_EQ(r.runs[0].verdict, Verdict::Passed);
         EXPECT_EQ(r.runs[0].end, report::RunEnd::Verdict);
         EXPECT_EQ(r.runs[1].failedIteration, 44374);
       }},
      {"a failed run, then a run that passes: still failed", [=] { return failedShort() + passedShort(); }, shortBuild,
       Verdict::Failed, 44374, 2, 0,
       [](const report::Results& r, const std::string&) { EXPECT_EQ(r.runs[1].verdict, Verdict::Passed); }},
      {"a contradiction in run 1 only", [] {
         const std::string& log = simLog(kStopped3);
         // The second copy is unaltered. It shows that a contradiction ends the checking of its
         // own run only: the next start line opens a run that is read to iteration 2.
         return flipLastDigit(log, "Rand MD5 Sum:", lineStarting(log, "Iteration 1:")) + log;
       },
       {}, Verdict::Inconsistent, -1, 2, 0,
       [](const report::Results& r, const std::string& log) {
         EXPECT_EQ(r.contradictionLine, lineStarting(log, "Iteration 1:") + 4);
         EXPECT_EQ(r.runs[0].end, report::RunEnd::Contradiction);
         EXPECT_EQ(r.runs[1].verdict, Verdict::Incomplete);
         EXPECT_EQ(r.runs[1].lastIteration, 2);
         EXPECT_EQ(r.lines, splitLines(log).size());
       }},
      {"a contradiction in run 1, a failure in run 2: failed", [] {
         const std::string& log = simLog(kStopped3);
         // A failure outweighs a contradiction, even one found earlier in the log, so run 2
         // decides.
         return flipLastDigit(log, "Rand MD5 Sum:", lineStarting(log, "Iteration 1:")) + simLog(kFailed3);
       },
       {}, Verdict::Failed, 3, 2, 1, nullptr},
  };
  for (const CaptureCase& c : table) {
    SCOPED_TRACE(c.name);
    const std::string log = c.log();
    // Stops at an empty log, which a failed simulator run or an iteration that was not found would
    // give; its verdict would say nothing about the row.
    ASSERT_FALSE(log.empty());
    report::CheckerOptions options = c.options;
    const report::Results r = report::checkText(log, "-", options);
    EXPECT_EQ(r.verdict, c.verdict) << r.verdictText;
    EXPECT_EQ(r.failedIteration, c.failedIteration) << r.verdictText;
    EXPECT_EQ(r.runs.size(), c.runs);
    EXPECT_EQ(r.decidingRun, c.decidingRun);
    // Holds for all rows: lines are counted to the end of the log, also those behind a
    // contradiction or before a late start.
    EXPECT_EQ(r.lines, splitLines(log).size());
    if (c.more) c.more(r, log);

    // The rows leave the batch size at its default, so the first reading digests in larger batches
    // and this one sum by sum. Runs and unverified claims are compared on top of what expectSame()
    // covers.
    options.batchBytes = 1;
    report::Checker pieces("-", options);
    for (std::size_t at = 0, step = 1; at < log.size(); at += step, step = step % 7 + 1) {
      pieces.feed(log.data() + at, std::min(step, log.size() - at));
    }
    pieces.finish();
    const report::Results p = pieces.results();
    expectSame(p, r);
    EXPECT_EQ(p.runs.size(), r.runs.size());
    EXPECT_EQ(p.unverified.size(), r.unverified.size());
  }
}

TEST(Checker, DiscIdFailureContinuesTheSameConsoleLine) {
  // "Read Disk ID FAILED - exiting!!!" has no line end: iteration 0's line follows on the same line.
  const std::string& log = simLog({"--fault", "status=16@disc-id,destroy-returns", "--stop-after", "1"});
  // Makes sure that the simulator really printed the two texts on one line; otherwise the checks
  // below would pass without touching the case.
  ASSERT_NE(log.find("Read Disk ID FAILED - exiting!!!Iteration 0: "), std::string::npos);
  const report::Results r = report::checkText(log);
  // Had the joined line been taken as one unknown text, iteration 0 would be missing and a foreign
  // line counted.
  EXPECT_EQ(r.iterationsChecked, 1u);
  EXPECT_EQ(r.foreignLines, 0u);
}

TEST(Checker, VerdictOfARunsConsoleText) {
  // How the fault enumeration classifies a faulted run: the checker's verdict on its whole console
  // text, the one a reading of it as a log gives.
  report::CheckerOptions options;
  // One thread is enough for a single short text, and the verdict has to be the same as with more.
  options.threads = 1;
  struct VerdictCase {
    const char* name;
    Args sim;
    std::function<std::string(const std::string&)> alter;
    Verdict verdict;
  };
  // The second and third rows show why read errors alone do not decide: the first of them spoils
  // the data and the sums differ, the other leaves the data right, so the run is merely stopped.
  const std::vector<VerdictCase> table = {
      {"stopped, consistent", {"--stop-after", "2"}, asIs, Verdict::Incomplete},
      {"a read error the digest shows", {"--fault", "status=2@iter#0.1", "--stop-after", "2"}, asIs, Verdict::Failed},
      {"a receive failure the digest hides", kReadErrorMatches, asIs, Verdict::Incomplete},
      {"the open refused", {"--fault", "open=-1"}, asIs, Verdict::Failed},
      {"a completion that never comes", {"--fault", "lost@iter#0.0"}, asIs, Verdict::Incomplete},
      {"a Rand sum the pattern does not give", kFailed3,
       [](const std::string& log) { return flipLastDigit(log, "Rand MD5 Sum:"); }, Verdict::Inconsistent},
      {"a match claimed for unequal sums", kFailed3,
       [](const std::string& log) { return replaceLine(log, "Strings differ", "Strings matched"); },
       Verdict::Inconsistent},
      {"another program's text", {"--stop-after", "0"}, [](const std::string&) { return std::string("make: ok\n"); },
       Verdict::InputError},
  };
  for (const VerdictCase& c : table) {
    SCOPED_TRACE(c.name);
    const std::string text = c.alter(report_test::simRun(c.sim).out);
    EXPECT_EQ(report::verdictOf(text, options), c.verdict);
    // The short way and the full check must agree; the row's expected verdict alone would not show
    // which of them had gone astray.
    EXPECT_EQ(report::verdictOf(text, options), report::checkText(text, "-", options).verdict);
  }
  report::CheckerOptions shortBuild = options;
  shortBuild.firstIteration = 44372;
  shortBuild.iterations = 44375;
  // The table's runs are stopped, failed or altered, so the passed verdict comes from the short
  // build, the one whose run is whole.
  EXPECT_EQ(report::verdictOf(report_test::shortSimRun({}).out, shortBuild), Verdict::Passed);
}

TEST(Checker, BadInputGivesAClearVerdict) {
  struct Bad {
    const char* name;
    std::string text;
    Verdict verdict;
  };
  // The two huge lines are 8 MiB each. Without a tool line in it the text is an input error; with
  // a known tool line at its start it is judged as that line carrying text the tool does not
  // print. The last row's number does not fit 32 bits and must not wrap round to a plausible one.
  const std::vector<Bad> bad = {
      {"empty", "", Verdict::InputError},
      {"another program's log", "make: Entering directory\ngcc -c x.c\n", Verdict::InputError},
      {"a blank line only", "\n", Verdict::InputError},
      {"one huge line without a line end", std::string(8u << 20, 'x'), Verdict::InputError},
      {"a huge line of the tool", "Stress tests starting in 10 seconds" + std::string(8u << 20, '!') + "\n",
       Verdict::Inconsistent},
      {"the first seconds of a run", "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n",
       Verdict::Incomplete},
      {"an iteration number too large for 32 bits",
       "Stress tests starting in 10 seconds\n(doSleep) Sleeping for 10 seconds.\n(doSleep) Done sleeping.\n"
       "(DVDLowInit) VARN_Open succeeded\nIteration 99999999999: Reading 1 bytes from offset 1\n",
       Verdict::Inconsistent},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const report::Results r = report::checkText(b.text);
    EXPECT_EQ(r.verdict, b.verdict) << r.verdictText;
    EXPECT_FALSE(r.verdictText.empty());
    // Samples are cut to 160 bytes, so a line of 8 MiB does not reach a report whole.
    for (const report::LineRef& l : r.foreignSamples) EXPECT_LE(l.text.size(), 160u);
  }
}

TEST(SectionDigest, KnownSectionsAndDigests) {
  // The checker's sections are the simulator's (sim::sectionOf, pinned to the sequential draw over
  // the whole run in tests/sim/loop_test.cpp); these are the first four the tool prints.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> known = {
      {393440, 739980}, {222752, 9096480}, {513632, 22152936}, {501920, 63544356}};
  // The pairs hold the size first and the offset second, the order in which the tool prints them;
  // patternDigest() further down takes the offset first.
  for (std::uint32_t i = 0; i < known.size(); ++i) {
    EXPECT_EQ(sim::sectionOf(i).size, known[i].first) << i;
    EXPECT_EQ(sim::sectionOf(i).offset, known[i].second) << i;
  }
  const auto hex = [](const report::Digest& d) {
    std::string s;
    // Two hex digits and the closing NUL that snprintf writes.
    char b[3];
    for (std::uint8_t x : d) {
      std::snprintf(b, sizeof b, "%02x", x);
      s += b;
    }
    return s;
  };
  // The digest of section 0, the same bytes that iteration 0 reads. The lines below add a start at
  // offset 0, a short section and the empty one.
  EXPECT_EQ(hex(report::patternDigest(739980, 393440)), "b8a95499f3f09d6b19ade058b64c5db0");
  EXPECT_EQ(hex(report::patternDigest(0, 32)), "c6eadeda8f77e3ed668a9bec742e5d5c");
  EXPECT_EQ(hex(report::patternDigest(4096, 1056)), "6c462fda8c07ede93c1813882d06d8d8");
  // The MD5 of no bytes at all, so a size of 0 has to work and must not read pattern bytes.
  EXPECT_EQ(hex(report::patternDigest(0, 0)), "d41d8cd98f00b204e9800998ecf8427e");
  // The parallel form gives each section's own digest whatever the thread count.
  std::vector<sim::Section> sections;
  // Sixty-four sections of different sizes give 8 threads work that ends out of order, so a digest
  // stored at the wrong index would show.
  for (std::uint32_t i = 0; i < 64; ++i) sections.push_back(sim::sectionOf(i));
  const std::vector<report::Digest> one = report::patternDigests(sections, 1);
  const std::vector<report::Digest> many = report::patternDigests(sections, 8);
  ASSERT_EQ(one.size(), sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    EXPECT_EQ(one[i], many[i]) << i;
    // Agreement between the two thread counts is not enough, as both could be wrong in the same
    // way; the single-section call is the independent measure.
    EXPECT_EQ(one[i], report::patternDigest(sections[i].offset, sections[i].size)) << i;
  }
}

} // namespace
