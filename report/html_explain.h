// report/html_explain.h - the page's marks of an explained failed section: the chunks its mechanism
// names, drawn on the disc and the strip over the section's own mark.
#ifndef REPORT_HTML_EXPLAIN_H
#define REPORT_HTML_EXPLAIN_H

#include <ostream>

#include "report/results.h"

namespace report::html {

// One marked group per explained section with chunk ranges: its ranges on both drawings, the
// mechanism as data-kind and its text as the group's title.
void writeExplainedChunks(const Results& results, std::ostream& out);

} // namespace report::html

#endif // REPORT_HTML_EXPLAIN_H
