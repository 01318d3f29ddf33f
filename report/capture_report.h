// report/capture_report.h - the capture's facts in the reports: the summary's lines, the JSON
// object summary.capture and the page's block.
#ifndef REPORT_CAPTURE_REPORT_H
#define REPORT_CAPTURE_REPORT_H

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "report/capture_facts.h"

namespace report {

// The summary's lines about the capture, each ending in '\n'; "" for a plain log with LF line ends.
std::string captureSummaryText(const CaptureFacts& f);

// summary.capture: the prefix form, its time kind and resolution, the line ends by kind, the noise
// and the foreign fronts with their first few lines.
nlohmann::ordered_json captureJson(const CaptureFacts& f);

// The page's block about the capture (nothing for a plain log).
void writeCaptureHtml(const CaptureFacts& f, std::ostream& out);

} // namespace report

#endif // REPORT_CAPTURE_REPORT_H
