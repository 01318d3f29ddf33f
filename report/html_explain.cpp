// report/html_explain.cpp - explained chunks on the disc picture.
#include "report/html_explain.h"

#include "report/html_disc.h"    // markOnBoth
#include "report/html_palette.h" // kExplained
#include "report/html_text.h"    // escape

namespace report::html {

// Wraps the marks of an explained problem in one SVG group; as the title is a child of that group,
// it describes the disc and strip marks alike.
void writeExplainedChunks(const Results& results, std::ostream& out) {
  for (const Problem& p : results.problems) {
    const Explanation& e = p.explanation;
    // Skipped before anything is written, so no empty group appears.
    if (e.ranges.empty() || p.iteration < 0) continue;
    out << "<g class=\"explained\" id=\"explained-" << p.iteration << "\" data-kind=\"" << explanationKindName(e.kind) << "\"><title>"
        << escape(e.text, 1024) << "</title>";
    for (const ExplainedRange& r : e.ranges) markOnBoth(out, r.discBegin, r.discEnd, palette::kExplained.value);
    out << "</g>";
  }
}

} // namespace report::html
