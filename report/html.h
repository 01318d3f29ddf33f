// report/html.h - the report as one self-contained HTML page: summary, disc picture, problem table.
#ifndef REPORT_HTML_H
#define REPORT_HTML_H

#include <ostream>

#include "report/results.h"

namespace report {

// Writes the whole page for these results to out: inline CSS and SVG, no scripts, nothing fetched.
// The caller decides where the bytes go (report files are written atomically by the caller).
void writeHtml(const Results& results, std::ostream& out);

} // namespace report

#endif // REPORT_HTML_H
