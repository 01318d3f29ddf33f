// report/read_timing_report.h - the read timing in the reports: its summary lines, its JSON object
// (summary.timing) and the per-iteration timings as CSV (varn-log check --timings).
#ifndef REPORT_READ_TIMING_REPORT_H
#define REPORT_READ_TIMING_REPORT_H

#include <ostream>
#include <string>

#include <nlohmann/json.hpp> // ordered_json: the JSON report's document

#include "report/results.h"

namespace report {

// The summary's timing lines (empty when no line of the tool carried a stamp), each with its '\n';
// one per slow zone: "slow zone: disc bytes 0x... to 0x..., reads N.N times slower than expected".
std::string timingSummaryText(const Results& r);

// summary.timing in the JSON report; nothing is added when no line carried a stamp.
void addTimingJson(const Results& r, nlohmann::ordered_json& summary);

// One CSV row per iteration seen, after the header
// "iteration,disc begin,disc end,read seconds,fast-forward seconds,pattern seconds,pause seconds";
// disc end is one past the section's last byte, a time not stamped is an empty field.
void writeTimingsCsv(const Results& r, std::ostream& out);

} // namespace report

#endif // REPORT_READ_TIMING_REPORT_H
