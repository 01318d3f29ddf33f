// tools/fault_table.h - the fault enumeration as varn-sim prints it: one row per run made, and one
// summary line counting the outcomes.
#ifndef TOOLS_FAULT_TABLE_H
#define TOOLS_FAULT_TABLE_H

#include <string>
#include <vector>

#include "tools/fault_enumeration.h" // Enumeration, CaseResult

namespace tools {

// The table, a header and one row per result: call, fault, outcome (with how), re-run command,
// each column as wide as its widest entry.
std::string formatTable(const std::vector<CaseResult>& results);

// One line without its end: runs, and how many of each outcome; for an enumeration a stop signal
// ended early, also the signal, how many of the planned runs were made and the first one that was
// not.
std::string enumerationSummary(const Enumeration& enumeration);

} // namespace tools

#endif // TOOLS_FAULT_TABLE_H
