// report/runs_report.h - the runs of a log, its late start, its damaged lines and where checking
// stopped, as the JSON report and the page show them (each only where the log has them, so a whole
// log of one run keeps its reports as they were).
#ifndef REPORT_RUNS_REPORT_H
#define REPORT_RUNS_REPORT_H

#include <ostream>

#include <nlohmann/json.hpp> // ordered_json: the JSON summary the fields join

#include "report/results.h"

namespace report {

// Whether the log's runs are worth a list: more than one, or one that the capture begins late in.
bool showsRuns(const Results& r);

// Adds checkedLines, interrupted, lateStart, unverified, runs and decidingRun to the JSON summary.
void addRunsJson(const Results& r, nlohmann::ordered_json& summary);

// The page's card of runs, damaged lines and where checking stopped (nothing when none applies).
void writeRunsHtml(const Results& r, std::ostream& out);

} // namespace report

#endif // REPORT_RUNS_REPORT_H
