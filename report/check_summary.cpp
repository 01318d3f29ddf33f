// report/check_summary.cpp - the short human summary of a log check.
#include "report/check_summary.h"

#include <cstdio>

#include "report/capture_report.h" // captureSummaryText
#include "report/checker.h"        // discRangeText
#include "report/explain.h"        // explanationSummary
#include "report/read_timing_report.h" // timingSummaryText

namespace report {

namespace {

// Builds the text a person reads from a finished or running check's Results, without changing it.
// checkSummaryText joins the lines in a fixed order from small helpers, where an empty string from
// a helper means there is nothing to say. checkProgressText gives one short line from the same
// counters. Long lists are cut after a few entries and marked with "...", and negative iteration
// numbers stand for "none" and are left out. This constant limits the read-error lines shown under
// each failure.
constexpr std::size_t kShownErrorLines = 5;

std::string number(std::uint64_t n) { return std::to_string(n); }

// Adds the space itself, so callers pass bare words: 1 gives "1 line", 0 gives "0 lines".
std::string plural(std::uint64_t n, const char* one, const char* many) { return number(n) + " " + (n == 1 ? one : many); }

// Returns a sentence without a line end, or "" when there is nothing to say; checkSummaryText adds
// the line end.
std::string discLine(const DiscCheck& d) {
  switch (d.diagnosis) {
    case DiscDiagnosis::NotChecked:
      // With no image named there was no comparison to report, so the summary stays silent.
      return d.image.empty() ? std::string() : "disc image " + d.image + ": not compared, the log has no failed section";
    case DiscDiagnosis::DiscDiffers: {
      // "0x", at most 16 hex digits and the closing NUL need 19 bytes, so 32 are enough for any
      // 64-bit offset.
      char first[32];
      std::snprintf(first, sizeof first, "0x%llX", static_cast<unsigned long long>(d.firstDifferingByte));
      return "disc image " + d.image + ": gives the printed disc digest, so the drive read what is on the disc and "
             "the disc differs from the pattern: first differing disc byte " + first + ", " +
             plural(d.differingBytes, "differing byte", "differing bytes") + " in the section (a bad burn)";
    }
    case DiscDiagnosis::ReadFault:
      return "disc image " + d.image + ": its section digest " + d.imageSum +
             " is not the printed disc digest: the drive returned data that is on neither (a read fault)";
    case DiscDiagnosis::CannotTell:
      return "disc image " + d.image + ": holds the pattern over the failed section, so it cannot tell a bad burn from "
             "a read fault if it is the image that was burned (a dump read back from the disc can: one that holds the "
             "pattern here means the disc is good and the drive misread it)";
    case DiscDiagnosis::ImageTooShort: return "disc image " + d.image + ": ends before the failed section does";
    case DiscDiagnosis::ImageUnreadable: return "disc image " + d.image + ": could not be read";
  }
  return {};
}

// Five damaged lines are listed in full. A sixth shows only as "  ...", while the count in the
// heading still includes it.
constexpr std::size_t kShownDamage = 5;

// Where the capture begins (a late start), where checking stopped, and the damaged lines.
std::string captureLines(const Results& r) {
  std::string s;
  if (r.lateStart) {
    s += "capture: the capture begins at iteration " + std::to_string(r.captureBeginsIteration) + ", line " +
         number(r.captureBeginsLine) + " (" + plural(r.skippedLines, "line", "lines") + " of the tool before it not checked)\n";
  }
  if (r.checkedLines != r.lines) {
    s += "checked: lines 1 to " + number(r.checkedLines) + " of " + number(r.lines) + (r.interrupted ? "" : ", checking stopped at the contradiction") + "\n";
  }
  if (!r.unverified.empty()) {
    s += "capture damage: " + plural(r.unverified.size(), "damaged line", "damaged lines") + " of the tool, checking went on; unverified:\n";
    for (std::size_t i = 0; i < r.unverified.size() && i < kShownDamage; ++i) {
      const Unverified& u = r.unverified[i];
      s += "  line " + number(u.line.number) + ": " + u.claim +
           (u.iteration >= 0 ? " of iteration " + std::to_string(u.iteration) : std::string()) +
           (u.decisive ? " (where the verdict is decided)" : "") + ": " + u.line.text + "\n";
    }
    if (r.unverified.size() > kShownDamage) s += "  ...\n";
  }
  return s;
}

// Every run of a log with more than one, each that did not end in its verdict named.
std::string runLines(const Results& r) {
  // A single run is already covered by the verdict line.
  if (r.runs.size() < 2) return {};
  // decidingRun counts from 0, the text from 1: index 0 is printed as "run 1".
  std::string s = "runs: " + number(r.runs.size()) + ", run " + number(r.decidingRun + 1) + " decides the verdict\n";
  for (std::size_t i = 0; i < r.runs.size(); ++i) {
    const Run& run = r.runs[i];
    // A run that read no iteration line has -1 here.
    s += "  run " + number(i + 1) + ": lines " + number(run.firstLine) + " to " + number(run.lastLine) +
         (run.firstIteration >= 0 ? ", first iteration " + std::to_string(run.firstIteration) : std::string(", no iteration")) +
         ", " + verdictName(run.verdict) + ", " + run.endText + "\n";
  }
  return s;
}

} // namespace

std::string checkSummaryText(const Results& r) {
  std::string s;
  s += "log: " + (r.source == "-" ? std::string("standard input") : r.source) + ", " + plural(r.lines, "line", "lines") + "\n";
  s += captureLines(r);
  s += "iterations checked: " + number(r.iterationsChecked) + " (" + number(r.iterationsMatched) + " matched)";
  // -1 until an iteration has been completed, and then there is no number to print.
  if (r.lastIteration >= 0) s += ", last whole iteration " + std::to_string(r.lastIteration);
  s += "\n";
  s += std::string("verdict: ") + verdictName(r.verdict) + ": " + r.verdictText + "\n";
  s += runLines(r);
  for (const Problem& p : r.problems) {
    // Only mismatches get a failure line. A contradiction's detail is already part of verdictText.
    if (p.kind != ProblemKind::Mismatch) continue;
    s += "failure: " + p.detail + "\n";
    // The read-failure lines the failed iteration carried, the first few of them.
    for (const Problem& e : r.problems) {
      // Read errors are a Problem of their own, so they are matched to the failure by iteration
      // number. Read errors of iterations that matched are not listed here, only counted further
      // down.
      if (e.kind != ProblemKind::ReadErrors || e.iteration != p.iteration) continue;
      for (std::size_t i = 0; i < e.lines.size() && i < kShownErrorLines; ++i) {
        s += "  line " + number(e.lines[i].number) + ": " + e.lines[i].text + "\n";
      }
      if (e.lines.size() > kShownErrorLines) s += "  ...\n";
    }
  }
  s += explanationSummary(r);
  if (r.readErrorLines > 0) {
    s += "read errors: " + plural(r.readErrorLines, "line", "lines") + " in " +
         plural(r.sectionsWithReadErrors, "iteration", "iterations") + "\n";
  }
  const std::string disc = discLine(r.disc);
  if (!disc.empty()) s += disc + "\n";
  s += timingSummaryText(r);
  // What the iterations were checked against (nothing to say when no iteration was read).
  if (r.iterationsChecked > 0) {
    // The source is named because a table gives stored digests, while the other way computes each
    // one anew.
    s += r.patternSource == PatternSource::Table ? "pattern: sections and digests from the verified pattern table\n"
                                                 : "pattern: every section re-derived from the pattern\n";
  }
  s += "foreign lines: " + number(r.foreignLines);
  if (!r.foreignSamples.empty()) {
    s += " (line";
    s += r.foreignSamples.size() == 1 ? " " : "s ";
    for (std::size_t i = 0; i < r.foreignSamples.size(); ++i) s += (i ? ", " : "") + number(r.foreignSamples[i].number);
    // The samples stop growing while the count goes on, so the dots tell that more foreign lines
    // exist than are named.
    if (r.foreignLines > r.foreignSamples.size()) s += ", ...";
    s += ")";
  }
  s += "\n";
  s += captureSummaryText(r.capture);
  return s;
}

// Parts that do not apply are dropped, but the foreign count always closes the line: "12
// iterations checked (last 11), 0 foreign lines".
std::string checkProgressText(const Results& r) {
  std::string s = number(r.iterationsChecked) + " iterations checked";
  if (r.lastIteration >= 0) s += " (last " + std::to_string(r.lastIteration) + ")";
  if (r.failedIteration >= 0) s += ", iteration " + std::to_string(r.failedIteration) + " failed";
  if (r.readErrorLines > 0) s += ", " + plural(r.readErrorLines, "read-error line", "read-error lines");
  s += ", " + plural(r.foreignLines, "foreign line", "foreign lines");
  return s;
}

} // namespace report
