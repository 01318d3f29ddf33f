// report/json.h - the report as JSON: the check's own facts, the summary and one record per problem.
#ifndef REPORT_JSON_H
#define REPORT_JSON_H

#include <ostream>
#include <string>

#include "report/check_context.h" // CheckContext: the program, times, log digest, labels
#include "report/results.h"

namespace report {

// The version of the document's layout (top-level "schemaVersion"): raised when a field changes its
// meaning or type or goes away, not when one is added. docs/json.md lists every field.
inline constexpr int kJsonSchemaVersion = 1;

// Writes one JSON document (pretty-printed, ending in '\n'). Disc ranges are half-open
// [discBegin, discEnd) byte offsets; "none" is null throughout; text that is not valid UTF-8 is
// written with U+FFFD.
void writeJson(const Results& results, const CheckContext& context, std::ostream& out);
// The same without the check's context: its fields are null (the tool's name and the times among them).
void writeJson(const Results& results, std::ostream& out);

// The same document on one line with its '\n', for a file of JSON lines.
std::string jsonLine(const Results& results, const CheckContext& context);

} // namespace report

#endif // REPORT_JSON_H
