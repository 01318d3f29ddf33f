// report/html_timing.h - the page's read timing: the read-speed plot across the disc (the solved
// rates, the expected profile, the slow zones), the timeline strip of the run and the disc shaded
// by read speed, as inline SVG.
#ifndef REPORT_HTML_TIMING_H
#define REPORT_HTML_TIMING_H

#include <ostream>

#include "report/results.h"

namespace report::html {

// The section of the page; nothing when no line of the tool carried a stamp.
void writeTimingSection(const Results& results, std::ostream& out);

} // namespace report::html

#endif // REPORT_HTML_TIMING_H
