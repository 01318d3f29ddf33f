// tests/fuzz/fuzz_log.cpp - libFuzzer target: the log checker on arbitrary text, read whole and in
// pieces (the capture's prefix, line ends and noise found alike), then summarised and written as JSON
// and JUnit XML.
//
// Input: the first byte chooses the piece size of the second reading (1 to 256); the rest is the log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "report/checker.h"
#include "report/json.h"
#include "report/junit.h"
#include "report/check_summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = std::size_t{data[0]} + 1;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;

  report::CheckerOptions options;
  options.threads = 1;
  // A failed section's explanation, bounded well inside the fuzzer's time limit per input.
  options.explainSeconds = 0.5;
  report::Checker whole("-", options);
  whole.feed(text, length);
  whole.finish();
  const report::Results a = whole.results();

  // In pieces, with every digest checked as soon as its line is read.
  options.batchBytes = 1;
  report::Checker pieces("-", options);
  for (std::size_t at = 0; at < length; at += piece) pieces.feed(text + at, std::min(piece, length - at));
  pieces.finish();
  const report::Results b = pieces.results();

  if (a.verdict != b.verdict || a.verdictText != b.verdictText || a.lines != b.lines ||
      a.iterationsChecked != b.iterationsChecked || a.foreignLines != b.foreignLines ||
      a.problems.size() != b.problems.size()) {
    std::abort();
  }
  // What the capture added is found the same whatever the pieces.
  const report::CaptureFacts &ca = a.capture, &cb = b.capture;
  if (ca.prefixForm != cb.prefixForm || ca.timeKind != cb.timeKind || !(ca.lineEnds == cb.lineEnds) ||
      ca.noiseLines != cb.noiseLines || ca.noiseBytes != cb.noiseBytes || ca.noiseOnlyLines != cb.noiseOnlyLines ||
      ca.foreignFronts != cb.foreignFronts || ca.timedLines != cb.timedLines || ca.foreignFrontSamples != cb.foreignFrontSamples) {
    std::abort();
  }
  // Every line read has its line end but the log's last.
  if (ca.timedLines > ca.lineEnds.total() + 1 || ca.toolLines > ca.lineEnds.total() + 1) std::abort();
  if (a.sections.size() != a.iterationsChecked || a.contradictionLine > a.lines || a.verdictText.empty()) std::abort();
  if ((a.verdict == report::Verdict::Inconsistent) != (a.contradiction != report::Contradiction::None)) std::abort();

  std::ostringstream out;
  out << report::checkSummaryText(a);
  report::writeJson(a, out);
  report::writeJunit(a, report::CheckContext{}, out);
  return 0;
}
