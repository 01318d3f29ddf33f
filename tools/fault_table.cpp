// tools/fault_table.cpp - the fault enumeration as varn-sim prints it.
#include "tools/fault_table.h"

#include <algorithm>
#include <map>

namespace tools {

// Makes two passes: the first builds each outcome text and finds the column widths, the second
// writes the rows. The re-run command stands last and unpadded, so a long one widens no line but
// its own.
std::string formatTable(const std::vector<CaseResult>& results) {
  // The starting widths are the lengths of the headings "call", "fault" and "outcome", so an empty
  // result list still gives an aligned header.
  std::size_t callWidth = 4, faultWidth = 5, outcomeWidth = 7;
  std::vector<std::string> outcomes;
  for (const CaseResult& r : results) {
    outcomes.push_back(std::string(toString(r.outcome)) + ": " + r.how);
    callWidth = std::max(callWidth, r.fault.call.size());
    faultWidth = std::max(faultWidth, r.fault.fault.size());
    outcomeWidth = std::max(outcomeWidth, outcomes.back().size());
  }
  // The subtraction is unsigned, so no text may be longer than its width; the maxima taken above
  // ensure that.
  const auto pad = [](const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); };
  std::string out = pad("call", callWidth) + " | " + pad("fault", faultWidth) + " | " + pad("outcome", outcomeWidth) +
                    " | re-run\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CaseResult& r = results[i];
    out += pad(r.fault.call, callWidth) + " | " + pad(r.fault.fault, faultWidth) + " | " + pad(outcomes[i], outcomeWidth) +
           " | " + r.rerun + "\n";
  }
  return out;
}

std::string enumerationSummary(const Enumeration& e) {
  std::map<Outcome, std::size_t> counts;
  for (const CaseResult& r : e.results) ++counts[r.outcome];
  const std::string over =
      " over " + std::to_string(e.calls) + " kernel calls and " + std::to_string(e.commands) + " drive commands";
  // Tested first, because without an untouched run there are no counts of calls or commands to
  // report.
  if (e.stoppedBy != 0 && !e.untouchedRan) {
    return std::string("stopped by ") + signalName(e.stoppedBy) + " in the untouched run, before any faulted run";
  }
  std::string runs = std::to_string(e.results.size()) + " faulted runs" + over;
  if (e.stoppedBy != 0) {
    runs = std::string("stopped by ") + signalName(e.stoppedBy) + ": " + std::to_string(e.results.size()) + " of " +
           std::to_string(e.planned) + " faulted runs made" + over +
           (e.firstNotRun.empty() ? std::string() : ", the first not made " + e.firstNotRun);
  }
  // Indexing the map gives 0 for an outcome with no runs, so all five classes are printed.
  return runs + ": " + std::to_string(counts[Outcome::Detected]) + " detected, " +
         std::to_string(counts[Outcome::Harmless]) + " harmless, " + std::to_string(counts[Outcome::Silent]) +
         " silent, " + std::to_string(counts[Outcome::Unexplained]) + " unexplained, " +
         std::to_string(counts[Outcome::Hung]) + " hung";
}

} // namespace tools
