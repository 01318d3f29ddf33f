// report/summary.h - the short human summary of a check, as varn-log prints it on standard output.
#ifndef REPORT_SUMMARY_H
#define REPORT_SUMMARY_H

#include <string>

#include "report/results.h"

namespace report {

// A handful of lines, each ending in '\n': the log, iterations checked, verdict, failures, read
// errors, the --disc diagnosis, foreign lines (with the first few line numbers).
std::string summaryText(const Results& results);

// One line (no line end) for follow mode and progress: iterations so far, failures, foreign lines.
std::string progressText(const Results& results);

} // namespace report

#endif // REPORT_SUMMARY_H
