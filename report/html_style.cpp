// report/html_style.cpp - the page's style sheet. Its colours are written as $name, the name of a
// colour of the palette, and filled in when this file is compiled: the style states no colour of its
// own, and a name the palette lacks or a colour written in as a literal stops the build.
#include "report/html_style.h"

#include <array>
#include <cstddef> // size_t
#include <string_view>

#include "report/html_palette.h"

namespace report::html {

namespace {

// The style as written, before its colours are filled in. The Content-Security-Policy in the page's
// head allows this inline style and nothing else: no script, no image, font or style from anywhere,
// whatever the log held.
constexpr std::string_view kStyleSource = R"css(
:root{--ink:$ink;--muted:$muted;--line:$line;--bg:$bg;--card:$white;
--passed:$passed;--failed:$failed;--incomplete:$incomplete;--inconsistent:$inconsistent;--input-error:$input-error}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--ink);font:14px/1.45 "DejaVu Sans",system-ui,sans-serif}
main{max-width:1200px;margin:0 auto;padding:18px 24px 40px}
h1{font-size:20px;margin:0}
h2{font-size:16px;margin:0 0 10px}
.source{color:var(--muted);margin:2px 0 0;word-break:break-all}
.card{background:var(--card);border:1px solid var(--line);border-radius:8px;padding:16px 20px;margin-top:14px}
#summary{display:grid;grid-template-columns:minmax(240px,1fr) 3fr;gap:8px 28px;align-items:start}
.badge{display:inline-block;padding:5px 14px;border-radius:5px;color:$white;font-weight:700;letter-spacing:.06em;font-size:18px}
.verdict-passed .badge{background:var(--passed)}.verdict-failed .badge{background:var(--failed)}
.verdict-incomplete .badge{background:var(--incomplete)}.verdict-inconsistent .badge{background:var(--inconsistent)}
.verdict-input-error .badge{background:var(--input-error)}
#verdict-text{margin:10px 0 0}
.figures{display:grid;grid-template-columns:repeat(auto-fill,minmax(170px,1fr));gap:10px 16px;margin:0}
.figure{border-left:3px solid var(--line);padding:2px 0 2px 10px}
.figure dt{color:var(--muted);font-size:12px}
.figure dd{margin:0;font-size:17px;font-weight:600;font-variant-numeric:tabular-nums;overflow-wrap:anywhere}
.figure.wide{grid-column:span 2}
.figure.text{grid-column:span 3}.figure.text dd{font-size:14px;font-weight:500}
.figure.mono dd{font:600 14px/1.6 "DejaVu Sans Mono",monospace}
.figure.bad{border-left-color:var(--failed)}.figure.warn{border-left-color:$read-error}
#disc-map{display:block;width:100%;height:auto;max-height:760px}
#disc-map text{font-family:"DejaVu Sans",system-ui,sans-serif;fill:var(--ink)}
.disc-body{fill:$disc-body;stroke:$disc-edge;stroke-width:1}
.hub{fill:$hub;stroke:$hub-edge;stroke-width:1}
.hole{fill:var(--card);stroke:$disc-edge;stroke-width:1}
.guide{fill:none;stroke:$guide;stroke-width:.6;stroke-dasharray:1.5 3;opacity:.8}
#disc-map .guide-label{font-size:9px;text-anchor:middle;fill:$guide-text;paint-order:stroke;stroke:$white;stroke-width:2.5px;stroke-opacity:.8}
#disc-map .disc-verdict{font-size:22px;font-weight:700;text-anchor:middle;letter-spacing:.05em}
#disc-map .disc-verdict.long{font-size:17px}
#disc-map .disc-detail{font-size:13px;text-anchor:middle;fill:var(--muted)}
#disc-map .verdict-passed{fill:var(--passed)}#disc-map .verdict-failed{fill:var(--failed)}
#disc-map .verdict-incomplete{fill:var(--incomplete)}#disc-map .verdict-inconsistent{fill:var(--inconsistent)}
#disc-map .verdict-input-error{fill:var(--input-error)}
.strip-frame{fill:none;stroke:$frame;stroke-width:1}
.tick{stroke:$muted;stroke-width:1}
#disc-map .scale{font-size:11px;fill:var(--muted)}#disc-map .scale.end{text-anchor:end}
#disc-map .strip-caption{font-size:11px;text-anchor:middle;fill:var(--muted)}
#disc-map .contradiction-label{font-size:13px;font-weight:700;fill:var(--inconsistent)}
.failed-link{stroke:var(--failed);stroke-width:1.2;stroke-dasharray:4 3}
.failed-leader{fill:none;stroke:var(--failed);stroke-width:1.2}
#disc-map .failed-label{font-size:13px;font-weight:700;fill:var(--failed)}
#disc-map .failed-errors{font-size:11px;font-weight:600;fill:$read-error-text}
#disc-map .failed-range{font-size:11px;fill:var(--ink);font-family:"DejaVu Sans Mono",monospace}
#disc-map .legend-heading{font-weight:600;font-size:12px}
#disc-map .legend-item text{font-size:12px}
.legend-item rect{stroke:$frame;stroke-width:.5}
.caption{color:var(--muted);margin:6px 0 0;font-size:13px}
table{border-collapse:collapse;width:100%}
th,td{text-align:left;vertical-align:top;padding:6px 10px;border-bottom:1px solid var(--line)}
th{background:$table-head;font-weight:600;font-size:13px}
td.num{font-variant-numeric:tabular-nums;white-space:nowrap}
td.kind{white-space:nowrap}
th.log-lines{width:42%}
tr.kind-mismatch td:first-child{box-shadow:inset 4px 0 var(--failed)}
tr.kind-read-errors td:first-child{box-shadow:inset 4px 0 $read-error}
tr.kind-contradiction td:first-child{box-shadow:inset 4px 0 var(--inconsistent)}
tr.kind-setup-failure td:first-child{box-shadow:inset 4px 0 var(--failed)}
tr.kind-truncated td:first-child{box-shadow:inset 4px 0 var(--incomplete)}
.lines{margin:0;padding:0;list-style:none}
.lines li,.foreign li{font-family:"DejaVu Sans Mono",monospace;font-size:12px;white-space:pre-wrap;word-break:break-all}
.ln{color:var(--muted);display:inline-block;min-width:6.5em}
.none{color:var(--muted)}
.note{color:var(--muted);font-size:13px;margin:8px 0 0}
.foreign{margin:0;padding-left:0;list-style:none}
footer{color:var(--muted);font-size:12px;margin-top:18px}
)css";

// Upper-case letters, underscores and dots are not name characters, so any of them ends a $name
// just as ';' or '}' does. A palette name spelt with one of them could not be written in the
// style.
constexpr bool isNameChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Both cases count, so that a literal such as #FFF is caught as surely as #fff.
constexpr bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The colour name after the '$' at text[at].
constexpr std::string_view nameAt(std::string_view text, std::size_t at) {
  // Starts past the '$'. A '$' that ends the text, or has no name character after it, gives an
  // empty name; no colour is called that, so the palette check refuses it.
  std::size_t end = at + 1;
  while (end < text.size() && isNameChar(text[end])) ++end;
  // The longest run of name characters is taken: "$read-error-text" is one name, never
  // "$read-error" followed by "-text". A colour in the style must therefore be followed by
  // something other than a lower-case letter, a digit or a hyphen.
  return text.substr(at + 1, end - at - 1);
}

// expand() looks colours up without testing the result, so this must hold for a text before it is
// expanded.
constexpr bool everyNameInThePalette(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // colourIndex answers kPalette.size() for a name it does not find, one past the last valid
    // index.
    if (text[i] == '$' && colourIndex(nameAt(text, i)) == kPalette.size()) return false;
  }
  return true;
}

// No "#rgb" or "#rrggbb" outside the palette; "#summary" and "#disc-map" are selectors.
constexpr bool noColourLiteral(std::string_view text) {
  // Looks at each '#' and counts the hex digits directly after it. "#fff;" counts 3 and is
  // refused; "#summary" counts 0 and "#disc-map" counts 1, as 'i' is no hex digit, so both pass.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '#') continue;
    std::size_t digits = 0;
    while (i + 1 + digits < text.size() && isHexDigit(text[i + 1 + digits])) ++digits;
    // Tells an id that merely begins with hex letters from a colour: in "#add-on" three digits are
    // followed by '-', so it is a name and passes. An id made of exactly three or six hex digits,
    // such as "#bad", would be refused, so ids in the style need another spelling.
    const bool nameGoesOn = i + 1 + digits < text.size() && isNameChar(text[i + 1 + digits]);
    if ((digits == 3 || digits == 6) && !nameGoesOn) return false;
  }
  return true;
}

// Both checks read the style as written. They could not run on the expanded text, where the names
// are gone and the palette's own values are full of '#' literals.
static_assert(everyNameInThePalette(kStyleSource), "the style names a colour that is not in the palette");
static_assert(noColourLiteral(kStyleSource), "the style writes a colour of its own: add it to the palette");

// Calls each(piece) for the pieces of the style with its colours filled in, in order.
template <typename Each>
constexpr void expand(std::string_view text, Each each) {
  // Start of the text not yet handed on; everything before it has already gone to each().
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '$') continue;
    const std::string_view name = nameAt(text, i);
    // The plain text before the '$'. It is empty when the '$' opens the text or directly follows
    // another name, so each() must accept an empty piece.
    each(text.substr(from, i - from));
    // The index is in range only because the names were checked by the assertion above.
    each(kPalette[colourIndex(name)].value);
    // Continues right after the name. For "a:$ink;" the '$' is at 2 and the name has 3 characters,
    // so from becomes 6, the ';', and the pieces are "a:", "#1f2328" and ";".
    from = i + 1 + name.size();
    // One less than from, because the loop's ++i comes before the next character is looked at.
    i = from - 1;
  }
  // What follows the last colour, or the whole text when it names none.
  each(text.substr(from));
}

// First of two passes: the array's length is part of its type, so it has to be known before the
// array can be filled. "a:$ink;" gives 2 + 7 + 1 = 10.
constexpr std::size_t expandedSize(std::string_view text) {
  std::size_t size = 0;
  expand(text, [&](std::string_view piece) { size += piece.size(); });
  return size;
}

// Second pass, over the same pieces. Size must be expandedSize(text): a larger one would leave
// zero bytes at the end of the style, a smaller one would write past the array.
template <std::size_t Size>
constexpr std::array<char, Size> expanded(std::string_view text) {
  std::array<char, Size> out{};
  // Captured by reference below, so that each piece continues where the one before it ended.
  std::size_t at = 0;
  expand(text, [&](std::string_view piece) {
    for (char c : piece) out[at++] = c;
  });
  return out;
}

// The source is given twice, once to measure and once to fill, and it must be the same text both
// times. Being constexpr, the finished style is a constant and nothing is substituted at run time.
constexpr auto kStyle = expanded<expandedSize(kStyleSource)>(kStyleSource);

} // namespace

// The array has no terminating zero, so the length is passed explicitly; streaming data() as a C
// string would run past its end.
void writeStyle(std::ostream& out) { out.write(kStyle.data(), static_cast<std::streamsize>(kStyle.size())); }

} // namespace report::html
