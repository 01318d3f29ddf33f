// report/explain_json.h - a failed section's explanation as the JSON report's
// problems[].explanation object.
#ifndef REPORT_EXPLAIN_JSON_H
#define REPORT_EXPLAIN_JSON_H

#include <nlohmann/json_fwd.hpp> // ordered_json, declared only

#include "report/explanation.h"

namespace report {

// {kind, alsoFits, ranges[{firstChunk, lastChunk, discBegin, discEnd}], shiftBytes,
//  transferredBytes, searchComplete, text}
nlohmann::ordered_json explanationJson(const Explanation& e);

} // namespace report

#endif // REPORT_EXPLAIN_JSON_H
