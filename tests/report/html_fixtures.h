// tests/report/html_fixtures.h - small results structures for the page tests: a run that failed at
// iteration 3 after a read error in iteration 1, with hostile text in its outside lines.
#ifndef TESTS_REPORT_HTML_FIXTURES_H
#define TESTS_REPORT_HTML_FIXTURES_H

#include "report/results.h"

namespace html_test {

// The first four sections of the loop, as the tool prints them (size, offset).
inline constexpr std::uint32_t kFirstSections[4][2] = {
    {393440, 739980}, {222752, 9096480}, {513632, 22152936}, {501920, 63544356}};

// A problem of this kind in iteration's section of pattern bytes [offset, offset + size).
inline report::Problem problemAt(report::ProblemKind kind, std::int64_t iteration, std::uint32_t offset, std::uint32_t size) {
  report::Problem p;
  p.kind = kind;
  p.iteration = iteration;
  p.discBegin = report::kPatternBase + offset;
  p.discEnd = p.discBegin + size;
  return p;
}

// A consistent log of a run whose iteration 3 failed; iteration 1 carried one read error; two
// foreign lines, one of them markup that must stay text.
inline report::Results failedRun() {
  using namespace report;
  Results r;
  r.source = "runs/b.log";
  r.verdict = Verdict::Failed;
  r.verdictText = "iteration 3 failed: disc bytes 0x3CD9C24 to 0x3D544C3";
  r.lines = 38;
  r.bytes = 1107;
  for (std::uint32_t i = 0; i < 4; ++i) {
    Section s;
    s.iteration = i;
    s.size = kFirstSections[i][0];
    s.offset = kFirstSections[i][1];
    r.sections.push_back(s);
  }
  r.sections[1].readErrors = 1;
  r.sections[3].failed = true;
  r.iterationsChecked = 4;
  r.iterationsMatched = 3;
  r.lastIteration = 3;
  r.failedIteration = 3;
  r.failedDiskSum = "69fdb4636f86722fdbf78183a4cc2cea";
  r.failedRandSum = "1e56b0e9d4bd2d718a058772bc48d86e";
  r.readErrorLines = 1;
  r.sectionsWithReadErrors = 1;

  Problem errors = problemAt(ProblemKind::ReadErrors, 1, 9096480, 222752);
  errors.detail = "1 raw read reported an error";
  errors.lines = {{15, "Iteration 1: Reading 222752 bytes from offset 9096480"}, {16, "ERROR - Read command had an error"}};
  Problem mismatch = problemAt(ProblemKind::Mismatch, 3, 63544356, 501920);
  mismatch.detail = "the disc digest differs from the pattern's";
  mismatch.lines = {{33, "Iteration 3: Reading 501920 bytes from offset 63544356"},
                    {36, "Disk MD5 Sum: 69fdb4636f86722fdbf78183a4cc2cea"},
                    {37, "Rand MD5 Sum: 1e56b0e9d4bd2d718a058772bc48d86e"},
                    {38, "Strings differ"}};
  r.problems = {errors, mismatch};

  r.foreignLines = 2;
  r.foreignSamples = {{3, "<img src=\"http://127.0.0.1:9/x.png\"><script>document.title='x'</script>"},
                      {9, "host: caf\xc3\xa9 \x01\xff"}};
  return r;
}

} // namespace html_test

#endif // TESTS_REPORT_HTML_FIXTURES_H
