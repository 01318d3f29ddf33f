// report/html_text.h - text from a log made safe to place in an HTML page, and the words and number
// formats the page uses.
#ifndef REPORT_HTML_TEXT_H
#define REPORT_HTML_TEXT_H

#include <cstddef> // size_t
#include <cstdint> // uint64_t
#include <string>
#include <string_view>

#include "report/results.h" // Verdict

namespace report::html {

// Longest piece of outside text (a log line) the page shows, in input bytes; longer text is cut at a
// character boundary and ends in "…".
constexpr std::size_t kShownTextBytes = 240;

// text as HTML character data, safe in element content and in quoted attribute values: the markup
// characters become entities, valid UTF-8 (from U+00A0 on) is kept, and every other byte (control
// characters, C1 controls, broken or overlong sequences) is shown as \xNN, so no byte of a log can
// change the page's structure or make it invalid text. At most maxBytes input bytes are shown.
std::string escape(std::string_view text, std::size_t maxBytes = kShownTextBytes);

// The verdict as the page's badge and title say it, in capitals ("INPUT ERROR").
const char* verdictLabel(Verdict v);

// A disc byte offset as the tool's users write it: 0x and upper-case hex digits ("0x40BFFDC").
std::string hex(std::uint64_t value);

// A coordinate for the SVG: at most two decimals, no trailing zeros, "-0" written as "0".
std::string coord(double value);

} // namespace report::html

#endif // REPORT_HTML_TEXT_H
