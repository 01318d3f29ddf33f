// tools/fault_classifier.cpp - how a faulted run came out against the untouched one.
#include "tools/fault_classifier.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "tools/run_outcome.h" // kExitPassed

namespace tools {

const char* toString(Outcome outcome) {
  switch (outcome) {
    case Outcome::Detected: return "detected";
    case Outcome::Harmless: return "harmless";
    case Outcome::Silent: return "SILENT";
    case Outcome::Unexplained: return "UNEXPLAINED";
    case Outcome::Hung: return "HUNG";
  }
  return "?";
}

namespace {

// A console line of the tool in double quotes, as the table shows it (the tool's own text: nothing to escape).
std::string inQuotes(const std::string& s) { return "\"" + s + "\""; }

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first report of the faulted run's that the untouched run does not have, or nullptr.
const ToolReport* newReport(const ConsoleCheck& untouched, const ConsoleCheck& faulted) {
  for (const ToolReport& r : faulted.reports) {
    if (std::find(untouched.reports.begin(), untouched.reports.end(), r) == untouched.reports.end()) return &r;
  }
  return nullptr;
}

// What the checker makes of a changed run that reported nothing, when it differs from the untouched
// run's verdict ("" otherwise).
std::string checkerAside(const Observed& untouched, const Observed& faulted) {
  if (faulted.check.verdict == untouched.check.verdict) return {};
  return std::string("; the checker: ") + report::verdictName(faulted.check.verdict) + ", " +
         faulted.check.verdictText;
}

// A run whose data or transcript changed and that reported nothing: where it changed.
std::string unreportedChange(const FaultCase& fault, const Observed& untouched, const Observed& faulted) {
  if (fault.changesData) return "the section's bytes changed and the run reported nothing";
  const std::vector<std::string> before = linesOf(untouched.text);
  const std::vector<std::string> lines = linesOf(faulted.text);
  std::size_t k = 0;
  while (k < lines.size() && k < before.size() && lines[k] == before[k]) ++k;
  return "the transcript changed unreported at line " + std::to_string(k + 1) +
         (k < lines.size() ? ": " + inQuotes(lines[k]) : ": it ends early");
}

} // namespace

CaseResult classify(const FaultCase& fault, const Observed& untouched, const Observed& faulted) {
  CaseResult r;
  r.fault = fault;
  if (!faulted.applied) {
    r.outcome = Outcome::Unexplained;
    r.how = "the fault never applied: the run no longer makes this call";
    return r;
  }
  // A run that now passes although what it compared or printed changed has called a fault a success:
  // the worst of the silent runs, whatever it reported on the way.
  const bool changed = fault.changesData || faulted.text != untouched.text;
  if (faulted.status != untouched.status && faulted.status == kExitPassed && changed) {
    r.outcome = Outcome::Silent;
    r.how = std::string("the run passed (exit 0, was ") + std::to_string(untouched.status) + ") although " +
            (fault.changesData ? "the section's bytes changed" : "its transcript changed");
    return r;
  }
  const ToolReport* reported = newReport(untouched.check, faulted.check);
  if (faulted.status != untouched.status) {
    r.outcome = Outcome::Detected;
    r.how = "exit " + std::to_string(faulted.status) + (faulted.end.empty() ? "" : ", " + faulted.end) +
            (reported != nullptr ? ", " + inQuotes(reported->line) : "");
    return r;
  }
  if (reported != nullptr) {
    r.outcome = Outcome::Detected;
    r.how = "reported: " + inQuotes(reported->line);
    return r;
  }
  if (changed) {
    r.outcome = Outcome::Silent;
    r.how = unreportedChange(fault, untouched, faulted) + checkerAside(untouched, faulted);
    return r;
  }
  if (fault.harmlessBecause.empty()) {
    r.outcome = Outcome::Unexplained;
    r.how = "transcript and status unchanged, for no known reason";
    return r;
  }
  r.outcome = Outcome::Harmless;
  r.how = fault.harmlessBecause;
  return r;
}

} // namespace tools
