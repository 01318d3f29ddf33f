// report/html_palette.h - the page's colours, each stated once: the disc picture's fills and legend
// take them from here, and the style sheet is written from the same table (report/html_style.cpp),
// so the red of a failed section in the picture is the red of the failed verdict in the style.
#ifndef REPORT_HTML_PALETTE_H
#define REPORT_HTML_PALETTE_H

#include <array>
#include <cstddef> // size_t
#include <string_view>

namespace report::html {

// One colour of the page: the name the style sheet writes it by ($name) and its CSS value.
struct Colour {
  std::string_view name;
  std::string_view value;
};

namespace palette {

// The page's theme: text, rules, backgrounds.
inline constexpr Colour kInk{"ink", "#1f2328"};
inline constexpr Colour kMuted{"muted", "#59636e"};
inline constexpr Colour kLine{"line", "#d5dae0"};
inline constexpr Colour kBackground{"bg", "#f2f4f7"};
inline constexpr Colour kWhite{"white", "#fff"};
inline constexpr Colour kTableHead{"table-head", "#f6f8fa"};

// The verdicts, and the marks of the picture that show the same thing.
inline constexpr Colour kPassed{"passed", "#1a7f37"};
inline constexpr Colour kFailed{"failed", "#d62728"};
inline constexpr Colour kIncomplete{"incomplete", "#9a6700"};
inline constexpr Colour kInconsistent{"inconsistent", "#8250df"};
inline constexpr Colour kInputError{"input-error", kMuted.value};
inline constexpr Colour kReadError{"read-error", "#f28e2b"};
inline constexpr Colour kReadErrorText{"read-error-text", "#c46a12"}; // darker: small text on white
inline constexpr Colour kExplained{"explained", "#67000d"}; // the chunks an explanation names, over the failed red

// The disc and the strip.
inline constexpr Colour kDiscBody{"disc-body", "#d9dde2"};
inline constexpr Colour kDiscEdge{"disc-edge", "#a3abb4"};
inline constexpr Colour kHub{"hub", "#eceef1"};
inline constexpr Colour kHubEdge{"hub-edge", "#b3bac2"};
inline constexpr Colour kGuide{"guide", "#7d8791"};
inline constexpr Colour kGuideText{"guide-text", "#3d4650"};
inline constexpr Colour kFrame{"frame", "#8c959f"};
inline constexpr Colour kUnread{"unread", "#e6e9ed"};
inline constexpr Colour kBelowPattern{"below-pattern", "#aeb5bd"};

// The read-speed plot, the timeline and the speed disc.
inline constexpr Colour kRate{"rate", "#1864ab"};
inline constexpr Colour kSlowZone{"slow-zone", "#c2255c"};
inline constexpr std::array<Colour, 5> kSpeedShades = {{{"speed-1", "#74c476"},
                                                         {"speed-2", "#fed976"},
                                                         {"speed-3", "#fd8d3c"},
                                                         {"speed-4", "#e31a1c"},
                                                         {"speed-5", "#800026"}}};

// Shades of "how many sections covered it", light to dark; fewer levels use the darker end, so even
// one section stands out against the unread band.
inline constexpr std::array<Colour, 6> kShades = {{{"shade-1", "#c6dbef"},
                                                    {"shade-2", "#9ecae1"},
                                                    {"shade-3", "#6baed6"},
                                                    {"shade-4", "#4292c6"},
                                                    {"shade-5", "#2171b5"},
                                                    {"shade-6", "#08519c"}}};

} // namespace palette

// Every colour the style sheet may name; the style's build fails on a name that is not here, and on a
// colour written into the style as a literal.
inline constexpr std::array kPalette = {
    // the theme
    palette::kInk, palette::kMuted, palette::kLine, palette::kBackground, palette::kWhite, palette::kTableHead,
    // the verdicts and marks
    palette::kPassed, palette::kFailed, palette::kIncomplete, palette::kInconsistent, palette::kInputError,
    palette::kReadError, palette::kReadErrorText, palette::kExplained,
    // the disc and the strip
    palette::kDiscBody, palette::kDiscEdge, palette::kHub, palette::kHubEdge, palette::kGuide, palette::kGuideText,
    palette::kFrame, palette::kUnread, palette::kBelowPattern,
    // the read timing
    palette::kRate, palette::kSlowZone,
};

// The place in kPalette of the colour of this name; kPalette.size() when there is none. (An index,
// not a pointer: a pointer compared in a constant expression is not constant under UBSan.)
constexpr std::size_t colourIndex(std::string_view name) {
  std::size_t i = 0;
  while (i < kPalette.size() && kPalette[i].name != name) ++i;
  return i;
}

constexpr bool namesAreUnique() {
  for (std::size_t i = 0; i < kPalette.size(); ++i) {
    if (colourIndex(kPalette[i].name) != i) return false;
  }
  return true;
}
static_assert(namesAreUnique(), "two colours of the palette have one name");

} // namespace report::html

#endif // REPORT_HTML_PALETTE_H
