// report/check_summary.h - the short human summary of a log check, as varn-log prints it on standard
// output (not varn-sim's one summary line of a run, tools/summary.h).
#ifndef REPORT_CHECK_SUMMARY_H
#define REPORT_CHECK_SUMMARY_H

#include <string>

#include "report/results.h"

namespace report {

// A handful of lines, each ending in '\n': the log, iterations checked, verdict, failures, read
// errors, the --disc diagnosis, foreign lines (with the first few line numbers).
std::string checkSummaryText(const Results& results);

// One line (no line end) for follow mode and progress: iterations checked so far, failures,
// foreign lines.
std::string checkProgressText(const Results& results);

} // namespace report

#endif // REPORT_CHECK_SUMMARY_H
