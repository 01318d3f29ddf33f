// report/json.h - the report as JSON: the summary and one record per problem.
#ifndef REPORT_JSON_H
#define REPORT_JSON_H

#include <ostream>

#include "report/results.h"

namespace report {

// Writes one JSON document (pretty-printed, ending in '\n'). Disc ranges are half-open
// [discBegin, discEnd) byte offsets; text that is not valid UTF-8 is written with U+FFFD.
void writeJson(const Results& results, std::ostream& out);

} // namespace report

#endif // REPORT_JSON_H
