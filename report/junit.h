// report/junit.h - the check as JUnit XML, the test report CI servers show: one test suite for the
// log, a test case each for the set-up, the stress loop, the log's consistency and the disc image.
#ifndef REPORT_JUNIT_H
#define REPORT_JUNIT_H

#include <cstddef> // size_t
#include <ostream>
#include <string>
#include <string_view>

#include "report/check_context.h" // CheckContext: labels, times
#include "report/results.h"

namespace report {

// Longest text a failure, error or skip carries (the summary, in input bytes), and the longest
// message attribute: a CI server keeps a report of a few cases, each small.
inline constexpr std::size_t kJunitTextBytes = 8192;
inline constexpr std::size_t kJunitMessageBytes = 1024;

// Writes one XML document: <testsuites> holding one <testsuite> named after the log, its labels as
// <properties>, and its cases. The case "disc image" is there only when a --disc image was given.
void writeJunit(const Results& results, const CheckContext& context, std::ostream& out);

// text as XML 1.0 character data, safe in content and in quoted attribute values: the markup
// characters as entities, valid UTF-8 kept (a character XML does not allow, such as U+FFFE, and
// every other byte that is not text shown as \xNN), a line end kept in content only. At most
// maxBytes input bytes are written; a longer text ends in "...".
std::string xmlText(std::string_view text, bool attribute, std::size_t maxBytes);

} // namespace report

#endif // REPORT_JUNIT_H
