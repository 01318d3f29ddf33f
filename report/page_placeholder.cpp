// report/page_placeholder.cpp - a minimal page, built only while report/html.cpp (the real page with
// the disc picture) is not in the tree, so the programs that write --html link either way.
#include <ostream>

#include "report/html.h"

namespace report {

void writeHtml(const Results& results, std::ostream& out) {
  out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>varn-log report</title></head>"
         "<body><p id=\"verdict\">"
      << verdictName(results.verdict) << "</p></body></html>\n";
}

} // namespace report
