// report/html_style.h - the page's style sheet, its colours written from the one palette.
#ifndef REPORT_HTML_STYLE_H
#define REPORT_HTML_STYLE_H

#include <ostream>

namespace report::html {

// Writes the style sheet (the contents of the page's <style> element) to out.
void writeStyle(std::ostream& out);

} // namespace report::html

#endif // REPORT_HTML_STYLE_H
