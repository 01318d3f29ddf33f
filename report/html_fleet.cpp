// report/html_fleet.cpp - the fleet page: one row per run in a few orders, what the runs' failures
// have in common, and all their failed areas overlaid on one disc and one strip, in the report
// page's style and palette, with nothing to fetch and no script.
#include "report/html_fleet.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "report/html_disc.h"    // Parts, touched, radiusOf: the report page's disc geometry
#include "report/html_palette.h"
#include "report/html_style.h"
#include "report/html_text.h"
#include "report/results.h"      // kPatternBase, kDiscEnd

namespace report {

// Turns a list of runs into one HTML page showing where they failed and what those failures have
// in common. fleetFindings first picks out the runs that fail across the disc, then uses overlayOf
// to find areas shared by the others; writeFleetHtml prints the findings, the picture and one
// table in three orders. Runs are passed around as indices into the caller's vector, so findings
// must come from the same vector, in the same order, as the one being written. A run is named by
// shownAs, else by its labels as key=value pairs, else by its log.
std::string FleetRun::name() const {
  if (!shownAs.empty()) return shownAs;
  std::string text;
  for (const auto& [key, value] : labels) text += (text.empty() ? "" : " ") + key + "=" + value;
  return text.empty() ? log : text;
}

namespace {

using html::coord;
using html::escape;
using html::hex;
namespace palette = html::palette;

std::vector<html::ByteRange> rangesOf(const FleetRun& run) {
  std::vector<html::ByteRange> ranges;
  for (const FleetArea& a : run.areas) ranges.push_back({a.begin, a.end});
  return ranges;
}

// For every part, the runs (indices) whose failed areas touch it.
struct Overlay {
  // Built from the same three values as the grid in fleetFindings, so a part index means the same
  // bytes in both. Change them together.
  html::Parts parts{kPatternBase, kDiscEnd, kFleetParts};
  // Run indices are appended in ascending order, which lets fleetFindings compare two parts' lists
  // with == as if they were sets.
  std::vector<std::vector<std::size_t>> normal;      // runs that do not fail everywhere
  std::vector<std::vector<std::size_t>> everywhere;  // runs that do
};

// Whether run r is the same capture as an earlier run (its log's digest seen before): one capture
// reported twice is one drive's failure, not two.
std::vector<bool> repeats(const std::vector<FleetRun>& runs) {
  std::vector<bool> repeat(runs.size(), false);
  std::set<std::string> seen;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    // insert().second is false when the digest is already in the set. An empty digest is never
    // inserted, so runs without one don't count as copies of each other: digests a, empty, a,
    // empty give false, false, true, false.
    repeat[r] = !runs[r].logDigest.empty() && !seen.insert(runs[r].logDigest).second;
  }
  return repeat;
}

// Needs the list of everywhere runs to be complete, since it decides which of the two tables a run
// goes into. The first run of a capture is kept and later copies add nothing, so one capture can't
// make an area look shared.
Overlay overlayOf(const std::vector<FleetRun>& runs, const std::vector<std::size_t>& everywhereRuns) {
  Overlay o;
  o.normal.resize(kFleetParts);
  o.everywhere.resize(kFleetParts);
  const std::vector<bool> repeat = repeats(runs);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (repeat[r]) continue;
    const std::vector<bool> hit = html::touched(rangesOf(runs[r]), o.parts);
    const bool all = std::find(everywhereRuns.begin(), everywhereRuns.end(), r) != everywhereRuns.end();
    for (std::size_t p = 0; p < hit.size(); ++p) {
      if (hit[p]) (all ? o.everywhere : o.normal)[p].push_back(r);
    }
  }
  return o;
}

} // namespace

// Works in two passes, because the overlay can't separate the runs until the everywhere list is
// filled.
FleetFindings fleetFindings(const std::vector<FleetRun>& runs) {
  FleetFindings f;
  const html::Parts parts(kPatternBase, kDiscEnd, kFleetParts);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const std::vector<bool> hit = html::touched(rangesOf(runs[r]), parts);
    // Counts the parts touched, not the bytes failed, so small areas scattered over many parts
    // reach the limit as well as one large area does. Repeated captures are listed here too; they
    // are left out only in the overlay.
    if (static_cast<std::size_t>(std::count(hit.begin(), hit.end(), true)) >= kEverywhereParts) f.everywhere.push_back(r);
  }
  const Overlay o = overlayOf(runs, f.everywhere);
  // Neighbouring parts that failed on the same two runs or more are one shared area; it is stated
  // as the disc bytes those runs' areas cover within those parts.
  for (std::size_t p = 0; p < kFleetParts;) {
    // Parts with no ordinary run or just one can't be shared; runs that fail everywhere don't
    // count towards the two.
    if (o.normal[p].size() < 2) {
      ++p;
      continue;
    }
    // q ends one past the last part with exactly the same runs. With run lists {0,1}, {0,1},
    // {0,1,2}, {2} the first two parts form one area, the third its own, and the fourth none.
    std::size_t q = p + 1;
    while (q < kFleetParts && o.normal[q] == o.normal[p]) ++q;
    SharedArea area;
    area.runs = o.normal[p];
    // q may equal kFleetParts here; start() then gives the end of the pattern area.
    const std::uint64_t from = parts.start(p), to = parts.start(q);
    // Starts inside out, so the first overlapping area sets both ends through min and max. If
    // nothing overlaps, it stays that way and the check after the loops drops it.
    area.begin = to;
    area.end = from;
    for (const std::size_t r : area.runs) {
      for (const FleetArea& a : runs[r].areas) {
        if (a.end <= from || a.begin >= to) continue;
        // Clips each area to the group and keeps the outermost ends. For a group of 100 to 200 and
        // areas [90,120) and [150,260), begin becomes 100 and end goes from 120 to 200, so the gap
        // between them is included.
        area.begin = std::min(area.begin, std::max(a.begin, from));
        area.end = std::max(area.end, std::min(a.end, to));
      }
    }
    if (area.end > area.begin) f.shared.push_back(area);
    p = q;
  }
  std::set<std::string> builds;
  std::set<int> schemas;
  for (const FleetRun& r : runs) {
    // A missing build counts as a value of its own, so one known build together with a missing one
    // is reported as mixed.
    builds.insert(r.build.empty() ? "unknown" : r.build);
    schemas.insert(r.schemaVersion);
  }
  std::map<std::string, std::vector<std::size_t>> digests;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (!runs[r].logDigest.empty()) digests[runs[r].logDigest].push_back(r);
  }
  for (const auto& [digest, same] : digests) {
    if (same.size() > 1) f.sameLog.push_back(same);
  }
  // Filled only when the values differ: an empty list tells writeFindings there is nothing to say.
  // The sets leave the values sorted and without duplicates.
  if (builds.size() > 1) f.builds.assign(builds.begin(), builds.end());
  if (schemas.size() > 1) f.schemas.assign(schemas.begin(), schemas.end());
  return f;
}

namespace {

// Layout of the picture, as the report page's: the disc left, the strip right.
constexpr double kWidth = 960, kHeight = 600;
// The rim lies 8 units beyond kOuterRadius, so the disc body shows around the recorded band.
constexpr double kCx = 270, kCy = 275, kRim = 258;
constexpr double kStripX = 600, kStripW = 44, kStripY = 30, kStripH = 490;
constexpr double kLegendY = 560;
// Smallest ring width and bar height, in viewBox units, so a thin part can still be seen.
constexpr double kMinMark = 2.0;

// The fleet page's own rules, in the report's variables.
constexpr const char* kFleetStyle =
    "nav.orders a{margin-right:14px}"
    "tr.verdict-passed td:first-child{box-shadow:inset 4px 0 var(--passed)}"
    "tr.verdict-failed td:first-child{box-shadow:inset 4px 0 var(--failed)}"
    "tr.verdict-incomplete td:first-child{box-shadow:inset 4px 0 var(--incomplete)}"
    "tr.verdict-inconsistent td:first-child{box-shadow:inset 4px 0 var(--inconsistent)}"
    "tr.verdict-input-error td:first-child{box-shadow:inset 4px 0 var(--input-error)}"
    ".finding{margin:4px 0}.finding.disc{font-weight:600}"
    "table.fleet td{overflow-wrap:anywhere}"
    "td.mono{font-family:\"DejaVu Sans Mono\",monospace;font-size:12px}";

// Clamping comes before the subtraction because the offsets are unsigned and a byte below
// kPatternBase would wrap to a huge value. kPatternBase maps to 30 and kDiscEnd to 520.
double stripY(std::uint64_t discByte) {
  const std::uint64_t b = std::clamp(discByte, kPatternBase, kDiscEnd);
  return kStripY + kStripH * static_cast<double>(b - kPatternBase) / static_cast<double>(kDiscEnd - kPatternBase);
}

// An SVG stroke is centred on its path, so a circle at the mean radius fills the band between the
// two radii: 100 and 110 give radius 105 and width 10.
void ring(std::ostream& out, double r1, double r2, std::string_view colour, const char* cls) {
  out << "<circle cx=\"" << coord(kCx) << "\" cy=\"" << coord(kCy) << "\" r=\"" << coord((r1 + r2) / 2)
      << "\" fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"" << coord(std::max(r2 - r1, kMinMark)) << "\" class=\""
      << cls << "\"/>";
}

void bar(std::ostream& out, double y1, double y2, std::string_view colour, const char* cls) {
  // A bar that is too thin grows evenly about its middle: 100 to 101 becomes height 2 starting at
  // 99.5.
  const double h = std::max(y2 - y1, kMinMark);
  out << "<rect x=\"" << coord(kStripX) << "\" y=\"" << coord((y1 + y2) / 2 - h / 2) << "\" width=\"" << coord(kStripW)
      << "\" height=\"" << coord(h) << "\" fill=\"" << colour << "\" class=\"" << cls << "\"/>";
}

std::string rangeText(std::uint64_t begin, std::uint64_t end) {
  // Also catches the unset failure range of a run, and keeps end - 1 below from going under begin.
  if (end <= begin) return "\u2014";
  // Shown with the last byte included, unlike the half-open ranges in the code: [16, 32) appears
  // as the hex of 16 and 31.
  return hex(begin) + "\u2013" + hex(end - 1);
}

// A verdict name as the badge shows it: "input-error" as "INPUT ERROR".
std::string upper(std::string_view name) {
  std::string text;
  for (const char c : name) text += c == '-' ? ' ' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  // Escaped after the change of case, so the escape sequences themselves aren't put in capitals.
  return escape(text);
}

// Returns plain text; the callers escape the joined list as a whole.
std::string runList(const std::vector<FleetRun>& runs, const std::vector<std::size_t>& which) {
  std::string text;
  for (const std::size_t r : which) text += (text.empty() ? "" : ", ") + runs[r].name();
  return text;
}

// Each part drawn by who failed there: on two runs or more (the disc), on one, or only on runs that
// fail everywhere (the drive).
void writeMarks(const Overlay& o, std::ostream& out) {
  for (std::size_t p = 0; p < kFleetParts; ++p) {
    const char* cls = nullptr;
    std::string_view colour;
    // Ordinary runs take precedence: a part hit by one of them and two everywhere runs is drawn as
    // failing on one run. The everywhere runs set the colour only where no ordinary run failed.
    if (o.normal[p].size() >= 2) {
      cls = "fleet-shared";
      colour = palette::kFailed.value;
    } else if (o.normal[p].size() == 1) {
      cls = "fleet-one";
      colour = palette::kReadError.value;
    } else if (!o.everywhere[p].empty()) {
      cls = "fleet-drive";
      colour = palette::kInconsistent.value;
    } else {
      continue;
    }
    const std::uint64_t a = o.parts.start(p), b = o.parts.start(p + 1);
    ring(out, html::radiusOf(a), html::radiusOf(b), colour, cls);
    bar(out, stripY(a), stripY(b), colour, cls);
  }
}

void legend(std::ostream& out) {
  // These colours must match the choices in writeMarks, and the last one the background band that
  // writePicture draws.
  const struct {
    std::string_view colour;
    const char* label;
  } items[] = {{palette::kFailed.value, "fails on two runs or more: the disc"},
               {palette::kReadError.value, "fails on one run"},
               {palette::kInconsistent.value, "only runs failing everywhere: the drive"},
               {palette::kUnread.value, "no run failed here"}};
  double x = 20;
  out << "<g id=\"legend\">";
  for (const auto& item : items) {
    out << "<g class=\"legend-item\"><rect x=\"" << coord(x) << "\" y=\"" << coord(kLegendY) << "\" width=\"14\" height=\"14\" fill=\""
        << item.colour << "\"/><text x=\"" << coord(x + 20) << "\" y=\"" << coord(kLegendY + 11) << "\">" << item.label
        << "</text></g>";
    // Moves past the swatch, the label's estimated width at 6.6 units a character, and a gap.
    // "fails on one run" has 16 characters, so the next item starts 147.6 units further on.
    x += 20 + 6.6 * static_cast<double>(std::string_view(item.label).size()) + 22;
  }
  out << "</g>";
}

// Later SVG elements cover earlier ones, so the order matters: the bands come first, the marks
// over them, and the strip's frame and scale last.
void writePicture(const std::vector<FleetRun>& runs, const FleetFindings& f, std::ostream& out) {
  const Overlay o = overlayOf(runs, f.everywhere);
  out << "<section id=\"picture\" class=\"card\"><h2>Where the runs failed</h2><svg id=\"disc-map\" viewBox=\"0 0 "
      << coord(kWidth) << ' ' << coord(kHeight)
      << "\" role=\"img\" aria-labelledby=\"disc-map-title\"><title id=\"disc-map-title\">The failed areas of every run on one"
         " disc and one strip of disc bytes "
      << hex(kPatternBase) << " to " << hex(kDiscEnd) << "</title><g id=\"disc\">";
  out << "<circle cx=\"" << coord(kCx) << "\" cy=\"" << coord(kCy) << "\" r=\"" << coord(kRim) << "\" class=\"disc-body\"/>";
  ring(out, html::kInnerRadius, html::radiusOf(kPatternBase), palette::kBelowPattern.value, "below-pattern");
  ring(out, html::radiusOf(kPatternBase), html::kOuterRadius, palette::kUnread.value, "band");
  out << "<circle cx=\"" << coord(kCx) << "\" cy=\"" << coord(kCy) << "\" r=\"38\" class=\"hub\"/><circle cx=\"" << coord(kCx)
      << "\" cy=\"" << coord(kCy) << "\" r=\"15\" class=\"hole\"/></g><g id=\"strip\">";
  bar(out, kStripY, kStripY + kStripH, palette::kUnread.value, "band");
  out << "</g><g id=\"marks\">";
  writeMarks(o, out);
  out << "</g><rect x=\"" << coord(kStripX) << "\" y=\"" << coord(kStripY) << "\" width=\"" << coord(kStripW) << "\" height=\""
      << coord(kStripH) << "\" class=\"strip-frame\"/><text x=\"" << coord(kStripX - 6) << "\" y=\"" << coord(kStripY + 4)
      << "\" class=\"scale end\">" << hex(kPatternBase) << "</text><text x=\"" << coord(kStripX - 6) << "\" y=\""
      << coord(kStripY + kStripH + 4) << "\" class=\"scale end\">" << hex(kDiscEnd) << "</text>";
  legend(out);
  out << "</svg><p class=\"caption\">Every run's failed section and sections with read errors, on the disc (inner edge disc "
         "byte 0, the radius growing with the square root of the byte offset) and on the strip ("
      << hex(kPatternBase) << " at the top), counted in " << kFleetParts << " equal parts of the pattern area.</p></section>";
}

void writeFindings(const std::vector<FleetRun>& runs, const FleetFindings& f, std::ostream& out) {
  out << "<section id=\"findings\" class=\"card\"><h2>Findings</h2>";
  if (!f.builds.empty()) {
    out << "<p class=\"finding\" id=\"mixed-builds\">The runs were checked by different builds:";
    for (const std::string& b : f.builds) out << " <code>" << escape(b) << "</code>";
    out << ".</p>";
  }
  if (!f.schemas.empty()) {
    out << "<p class=\"finding\" id=\"mixed-schemas\">The reports have different schema versions:";
    for (const int s : f.schemas) out << ' ' << s;
    out << " (0: a report that gives none).</p>";
  }
  for (std::size_t i = 0; i < f.sameLog.size(); ++i) {
    out << "<p class=\"finding\" id=\"same-log-" << i << "\">" << escape(runList(runs, f.sameLog[i]), 4096)
        << " are one capture (their logs have the same digest).</p>";
  }
  for (std::size_t i = 0; i < f.shared.size(); ++i) {
    const SharedArea& a = f.shared[i];
    out << "<p class=\"finding disc\" id=\"shared-" << i << "\">Disc bytes " << rangeText(a.begin, a.end) << " fail on "
        << a.runs.size() << " runs (" << escape(runList(runs, a.runs), 4096) << "): this points at the disc.</p>";
  }
  for (const std::size_t r : f.everywhere) {
    out << "<p class=\"finding drive\" id=\"everywhere-" << r << "\">" << escape(runs[r].name(), 4096)
        << " fails across the disc: this points at the drive.</p>";
  }
  // Must name each list of FleetFindings that is printed above, or the page could show a finding
  // and this line together.
  if (f.builds.empty() && f.schemas.empty() && f.sameLog.empty() && f.shared.empty() && f.everywhere.empty()) {
    out << "<p class=\"none\" id=\"no-findings\">No disc area fails on more than one run, and no run fails across the disc.</p>";
  }
  out << "</section>";
}

// index is the run's place in the input, not its row, so a run carries the same data-run in all
// three tables.
void writeRow(const FleetRun& r, std::size_t index, std::ostream& out) {
  out << "<tr class=\"run verdict-" << escape(r.verdict) << "\" data-run=\"" << index << "\"><td>" << escape(r.name(), 4096)
      << "</td><td class=\"kind\">" << escape(r.verdict) << "</td><td class=\"num\">" << r.iterationsChecked
      << "</td><td class=\"num\">" << (r.failedIteration >= 0 ? std::to_string(r.failedIteration) : std::string("\u2014"))
      << "</td><td class=\"num\">" << rangeText(r.failBegin, r.failEnd) << "</td><td>"
      << (r.explanation.empty() ? std::string("\u2014") : escape(r.explanation)) << "</td><td class=\"num\">";
  for (std::size_t k = 0; k < r.slowZones.size(); ++k) {
    out << (k ? "<br>" : "") << rangeText(r.slowZones[k].begin, r.slowZones[k].end);
  }
  if (r.slowZones.empty()) out << "\u2014";
  out << "</td><td>" << escape(r.failure, 4096) << "</td><td class=\"mono\">" << escape(r.source, 4096) << "</td></tr>";
}

// id and heading are written unescaped, so pass literals as the callers do.
void writeTable(const std::vector<FleetRun>& runs, const std::vector<std::size_t>& order, const char* id, const char* heading,
                std::ostream& out) {
  out << "<section id=\"" << id << "\" class=\"card\"><h2>" << heading
      << "</h2><table class=\"fleet\"><thead><tr><th>Run</th><th>Verdict</th><th>Iterations</th><th>Failed iteration</th>"
         "<th>Its disc bytes</th><th>Explanation</th><th>Slow zones</th><th>First failure</th><th>Report</th></tr></thead><tbody>";
  for (const std::size_t i : order) writeRow(runs[i], i, out);
  out << "</tbody></table></section>";
}

} // namespace

void writeFleetHtml(const std::vector<FleetRun>& runs, const FleetFindings& findings, std::ostream& out) {
  std::map<std::string, std::size_t> counts;
  for (const FleetRun& r : runs) ++counts[r.verdict];
  std::vector<std::size_t> byName(runs.size());
  std::iota(byName.begin(), byName.end(), std::size_t{0});
  // Copied before byName is sorted, so with the stable sorts below, ties keep the order of the
  // input.
  std::vector<std::size_t> byVerdict = byName, byPlace = byName;
  std::stable_sort(byName.begin(), byName.end(), [&](std::size_t a, std::size_t b) { return runs[a].name() < runs[b].name(); });
  // A higher status is a worse verdict.
  std::stable_sort(byVerdict.begin(), byVerdict.end(), [&](std::size_t a, std::size_t b) { return runs[a].status > runs[b].status; });
  // Runs without a failure's disc bytes last.
  std::stable_sort(byPlace.begin(), byPlace.end(), [&](std::size_t a, std::size_t b) {
    const bool ha = runs[a].failEnd > runs[a].failBegin, hb = runs[b].failEnd > runs[b].failBegin;
    // When just one of the two has a place, it goes first. Two runs without one compare as equal,
    // which the sort needs for a consistent order: begins of none, 500 and 100 come out as 100,
    // 500, none.
    if (ha != hb) return ha;
    return ha && runs[a].failBegin < runs[b].failBegin;
  });
  int worst = 0;
  for (const FleetRun& r : runs) worst = std::max(worst, r.status);
  // An empty fleet has no run to take a name from, so it counts as passed.
  const char* worstName = runs.empty() ? "passed" : nullptr;
  for (const FleetRun& r : runs) {
    if (r.status == worst) {
      // Points into runs, which outlives its use here; the first run with the worst status gives
      // the badge its name.
      worstName = r.verdict.c_str();
      break;
    }
  }
  // The policy blocks all loading and scripts but lets the inline style element through, which the
  // page's rules depend on.
  out << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>"
      << runs.size() << " runs \u2013 read-stress fleet</title><style>";
  html::writeStyle(out);
  // Follows the shared style, so these rules win where both are equally specific.
  out << kFleetStyle << "</style></head>\n<body><main><header><h1>Read-stress fleet</h1><p class=\"source\" id=\"run-count\">"
      << runs.size() << (runs.size() == 1 ? " run" : " runs") << ":";
  bool first = true;
  for (const auto& [verdict, n] : counts) {
    out << (first ? " " : ", ") << n << ' ' << escape(verdict);
    first = false;
  }
  out << "</p></header><section id=\"summary\" class=\"card verdict-" << escape(worstName)
      << "\"><div><span id=\"verdict\" class=\"badge\" data-verdict=\"" << escape(worstName) << "\">" << upper(worstName)
      << "</span><p id=\"verdict-text\">The worst verdict of the runs.</p></div><nav class=\"orders\">Order: "
         "<a href=\"#by-run\">by run</a><a href=\"#by-verdict\">by verdict, worst first</a>"
         "<a href=\"#by-place\">by the failure's place on the disc</a></nav></section>";
  writeFindings(runs, findings, out);
  writePicture(runs, findings, out);
  // The ids of the three tables are the targets of the order links above and must stay the same as
  // those.
  writeTable(runs, byName, "by-run", "Runs, by run", out);
  writeTable(runs, byVerdict, "by-verdict", "Runs, by verdict (worst first)", out);
  writeTable(runs, byPlace, "by-place", "Runs, by the failure's place on the disc", out);
  out << "<footer>Written from the runs' JSON reports. The page loads nothing and runs no script.</footer></main></body></html>\n";
}

} // namespace report
