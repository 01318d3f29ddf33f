// tests/report/html_test.cpp - the report page without a browser: escaping of log text, the coverage
// count per part of the disc, the drawing's geometry, and what the page holds for given results.
#include <iconv.h>

#include <cctype>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "report/html.h"
#include "report/html_disc.h"
#include "report/html_palette.h"
#include "report/html_text.h"
#include "sim/loop.h" // LoopSections, for the loop's sections
#include "tests/report/html_fixtures.h"

namespace {

using namespace report;
using namespace report::html;
using ::testing::HasSubstr;
using ::testing::Not;

std::string page(const Results& r) {
  std::ostringstream out;
  writeHtml(r, out);
  return out.str();
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// ---- Escaping ----

TEST(HtmlEscape, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"Strings differ", "Strings differ"},
      {"<script>a&b</script>", "&lt;script&gt;a&amp;b&lt;/script&gt;"},
      {"\"quoted\" 'single'", "&quot;quoted&quot; &#39;single&#39;"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"tab\tkept, bell\a, del\x7f", "tab\tkept, bell\\x07, del\\x7F"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbf", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xbf"},
      {"\xff\xfe", "\\xFF\\xFE"},                  // bytes that never start a sequence
      {"x\xc3", "x\\xC3"},                          // a sequence cut off by the end
      {"\xc3(", "\\xC3("},                          // a lead byte without its continuation
      {"\x80\xbf", "\\x80\\xBF"},                   // stray continuation bytes
      {"\xc0\xbc", "\\xC0\\xBC"},                   // overlong '<'
      {"\xe0\x80\xbc", "\\xE0\\x80\\xBC"},          // overlong '<' in three bytes
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},          // a UTF-16 surrogate
      {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // past U+10FFFF
      {"\xc2\x85", "\\xC2\\x85"},                   // C1 control (next line)
      {"\xc2\xa0", "\xc2\xa0"},                     // U+00A0, the first code point kept
  };
  for (const Case& c : cases) EXPECT_EQ(escape(c.in), c.out) << c.in;
}

TEST(HtmlEscape, LongTextIsCutAtACharacterBoundary) {
  EXPECT_EQ(escape("abcdefgh", 5), "abcde\u2026");
  EXPECT_EQ(escape("abcde", 5), "abcde");
  EXPECT_EQ(escape("ab\xc3\xa9z", 3), "ab\u2026"); // é would pass the limit: not split
  EXPECT_EQ(escape(std::string(1 << 20, '<')).size(), kShownTextBytes * 4 + std::string("\u2026").size());
}

// Valid UTF-8 by the C library's own decoder (iconv to UTF-32).
bool validUtf8(const std::string& text) {
  iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in = text;
  std::vector<char> outBuf(text.size() * 4 + 8);
  char* inPtr = in.data();
  char* outPtr = outBuf.data();
  std::size_t inLeft = in.size(), outLeft = outBuf.size();
  const std::size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  return result != static_cast<std::size_t>(-1) && inLeft == 0;
}

TEST(HtmlEscape, AgreesWithTheCLibraryDecoderOnRandomBytes) {
  // Whatever the bytes, the result is valid UTF-8 with no markup character left; input that the C
  // library decodes as text without controls or markup comes out unchanged.
  ASSERT_TRUE(validUtf8("caf\xc3\xa9"));
  ASSERT_FALSE(validUtf8("\xed\xa0\x80"));
  std::mt19937 gen(20261224);
  const std::string alphabet = "aZ<&\"'\x01\x7f\xc2\xa0\xc3\xa9\xe2\x82\xac\xed\xa0\xf0\x9f\x92\xbf\x80\xff\xf4\x90";
  for (int round = 0; round < 20000; ++round) {
    std::string in;
    const int length = static_cast<int>(gen() % 12);
    for (int k = 0; k < length; ++k) in += alphabet[gen() % alphabet.size()];
    const std::string out = escape(in);
    ASSERT_TRUE(validUtf8(out)) << out;
    ASSERT_EQ(out.find_first_of("<>\"'"), std::string::npos) << out;
    bool plain = validUtf8(in) && in.find_first_of("<>&\"'\x01\x7f") == std::string::npos &&
                 in.find("\xc2\x80") == std::string::npos;
    for (unsigned char c = 0x80; plain && c < 0xA0; ++c) plain = in.find(std::string("\xc2") + static_cast<char>(c)) == std::string::npos;
    if (plain) {
      ASSERT_EQ(out, in);
    }
  }
}

TEST(HtmlFormat, HexAndCoordinates) {
  EXPECT_EQ(hex(0x40BFFDC), "0x40BFFDC");
  EXPECT_EQ(hex(0), "0x0");
  EXPECT_EQ(coord(12.0), "12");
  EXPECT_EQ(coord(12.345), "12.35");
  EXPECT_EQ(coord(0.5), "0.5");
  EXPECT_EQ(coord(-0.001), "0");
}

// ---- Coverage per part ----

// The count per byte, the slow and obvious way.
std::vector<std::uint32_t> mostCoverageByBytes(const std::vector<ByteRange>& ranges, const Parts& parts) {
  std::vector<std::uint32_t> most(parts.count(), 0);
  for (std::uint64_t b = parts.start(0); b < parts.start(parts.count()); ++b) {
    std::uint32_t n = 0;
    for (const ByteRange& r : ranges) n += (b >= r.begin && b < r.end) ? 1 : 0;
    std::size_t p = parts.partOf(b);
    most[p] = std::max(most[p], n);
  }
  return most;
}

TEST(HtmlCoverage, PartsCoverEveryByteOnce) {
  for (const auto& [begin, end, count] : std::vector<std::tuple<std::uint64_t, std::uint64_t, std::size_t>>{
           {0, 10, 3}, {100, 1100, 7}, {5, 12, 7}, {kPatternBase, kDiscEnd, 1024}}) {
    const Parts parts(begin, end, count);
    EXPECT_EQ(parts.start(0), begin);
    EXPECT_EQ(parts.start(count), end);
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_LT(parts.start(i), parts.start(i + 1)) << i;
      EXPECT_EQ(parts.partOf(parts.start(i)), i);
      EXPECT_EQ(parts.partOf(parts.start(i + 1) - 1), i);
    }
  }
}

TEST(HtmlCoverage, MostCoverageAgreesWithCountingEachByte) {
  // Random ranges, some reaching outside the span, some empty, some sharing an end.
  std::mt19937 gen(7);
  for (std::size_t count : {1u, 3u, 7u, 64u, 1000u}) {
    const Parts parts(100, 1100, count);
    for (int round = 0; round < 40; ++round) {
      std::vector<ByteRange> ranges;
      const int n = static_cast<int>(gen() % 30);
      for (int k = 0; k < n; ++k) {
        const std::uint64_t b = 50 + gen() % 1100, length = gen() % 4 == 0 ? 0 : gen() % 300;
        ranges.push_back({b, b + length});
        if (gen() % 5 == 0) ranges.push_back({b + length, b + length + 40}); // adjoining, not overlapping
      }
      ASSERT_EQ(mostCoverage(ranges, parts), mostCoverageByBytes(ranges, parts)) << "parts " << count << " round " << round;
      std::vector<bool> expectTouched;
      for (std::uint32_t m : mostCoverageByBytes(ranges, parts)) expectTouched.push_back(m > 0);
      ASSERT_EQ(touched(ranges, parts), expectTouched);
    }
  }
}

TEST(HtmlCoverage, AdjoiningSectionsDoNotCountAsOverlapping) {
  const Parts parts(0, 100, 1);
  EXPECT_EQ(mostCoverage({{0, 50}, {50, 100}}, parts), std::vector<std::uint32_t>{1});
  EXPECT_EQ(mostCoverage({{0, 51}, {50, 100}}, parts), std::vector<std::uint32_t>{2});
  EXPECT_EQ(mostCoverage({{20, 20}}, parts), std::vector<std::uint32_t>{0});
}

TEST(HtmlGeometry, TheBandsAreaGrowsWithTheBytes) {
  EXPECT_DOUBLE_EQ(radiusOf(0), kInnerRadius);
  EXPECT_DOUBLE_EQ(radiusOf(kDiscEnd), kOuterRadius);
  EXPECT_DOUBLE_EQ(radiusOf(kDiscEnd + 12345), kOuterRadius);
  // Equal byte counts take equal areas of the band wherever they lie (constant linear velocity).
  const auto area = [](std::uint64_t a, std::uint64_t b) { return radiusOf(b) * radiusOf(b) - radiusOf(a) * radiusOf(a); };
  const std::uint64_t step = 0x7FFE0;
  EXPECT_NEAR(area(kPatternBase, kPatternBase + step), area(kDiscEnd - step, kDiscEnd), 1e-6);
  EXPECT_GT(radiusOf(kPatternBase + step) - radiusOf(kPatternBase), radiusOf(kDiscEnd) - radiusOf(kDiscEnd - step));
}

// ---- The page ----

TEST(HtmlPage, SummaryFiguresAndOneMarkedElementPerFailedSection) {
  const std::string html = page(html_test::failedRun());
  EXPECT_THAT(html, HasSubstr("data-verdict=\"failed\">FAILED<"));
  EXPECT_THAT(html, HasSubstr("id=\"iterations-checked\">4<"));
  EXPECT_THAT(html, HasSubstr("id=\"iterations-matched\">3<"));
  EXPECT_THAT(html, HasSubstr("id=\"failed-iteration\">3<"));
  EXPECT_THAT(html, HasSubstr("id=\"failed-range\">0x3CD9C24\u20130x3D544C3 (501920 bytes)<"));
  EXPECT_THAT(html, HasSubstr("id=\"failed-disk-sum\">69fdb4636f86722fdbf78183a4cc2cea<"));
  EXPECT_THAT(html, HasSubstr("id=\"read-error-lines\">1<"));
  EXPECT_THAT(html, HasSubstr("id=\"foreign-lines\">2<"));
  EXPECT_EQ(occurrences(html, "class=\"failed-section\""), 1u);
  EXPECT_THAT(html, HasSubstr("id=\"failed-section-3\" data-iteration=\"3\" data-disc-begin=\"0x3CD9C24\" "
                              "data-disc-end=\"0x3D544C4\""));
  EXPECT_THAT(html, HasSubstr(">iteration 3 failed</text>"));
  EXPECT_EQ(occurrences(html, "<tr class=\"problem "), 2u);
  EXPECT_THAT(html, HasSubstr("class=\"problem kind-mismatch\" id=\"problem-1\" data-kind=\"mismatch\" data-iteration=\"3\""));
  EXPECT_EQ(occurrences(html, "<svg "), 1u);
  EXPECT_THAT(html, HasSubstr("viewBox=\"0 0 960 620\""));
}

TEST(HtmlPage, AFailedSectionWithReadErrorsSaysSoInItsLabel) {
  // Its ring and bar are red over the orange of its read errors; the label keeps the errors visible.
  Results r = html_test::failedRun();
  r.sections[3].readErrors = 2;
  EXPECT_THAT(page(r), HasSubstr("class=\"failed-errors\">after 2 read errors</text></g>"));
}

TEST(HtmlPage, LoadsNothingAndCarriesNoMarkupFromTheLog) {
  Results r = html_test::failedRun();
  r.source = "</title><link rel=stylesheet href=http://127.0.0.1:9/s.css>";
  r.verdictText = "<iframe src=//127.0.0.1:9>";
  r.problems[1].detail = "<object data=x>";
  r.setupFailure = "() Error: <b>pathname</b>";
  const std::string html = page(r);
  // Only the page's own elements, none that could fetch or run anything; the log's text is text.
  const std::set<std::string> own = {"html", "head", "meta", "title", "style", "body", "main", "header", "h1", "h2",
                                     "p", "span", "section", "div", "dl", "dt", "dd", "svg", "g", "circle", "rect",
                                     "line", "polyline", "text", "table", "thead", "tbody", "tr", "th", "td", "ul",
                                     "li", "code", "footer"};
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    std::size_t end = at + 1;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    const std::string name = html.substr(at + 1, end - at - 1);
    if (name.empty()) continue; // "</...", "<!DOCTYPE"
    const std::string tag = html.substr(at, html.find('>', at) - at + 1);
    EXPECT_TRUE(own.count(name)) << tag;
    for (const char* attribute : {"src=", "href=", "data=", "srcset=", "action=", "background=", "style="}) {
      EXPECT_EQ(tag.find(std::string(" ") + attribute), std::string::npos) << tag;
    }
  }
  EXPECT_THAT(html, Not(HasSubstr("url(")));
  EXPECT_THAT(html, Not(HasSubstr("@import")));
  EXPECT_THAT(html, HasSubstr("content=\"default-src 'none'; style-src 'unsafe-inline'\""));
  EXPECT_THAT(html, HasSubstr("<span id=\"source\">&lt;/title&gt;&lt;link rel=stylesheet href=http://127.0.0.1:9/s.css&gt;<"));
  EXPECT_THAT(html, HasSubstr("&lt;img src=&quot;http:"));
}

TEST(HtmlPage, EveryVerdictGivesAWholePage) {
  struct Case {
    Verdict verdict;
    const char* name;
    const char* word;
  };
  for (const Case& c : {Case{Verdict::Passed, "passed", "PASSED"}, Case{Verdict::Failed, "failed", "FAILED"},
                        Case{Verdict::Incomplete, "incomplete", "INCOMPLETE"},
                        Case{Verdict::Inconsistent, "inconsistent", "INCONSISTENT"},
                        Case{Verdict::InputError, "input-error", "INPUT ERROR"}}) {
    Results r; // nothing read: no sections, no problems
    r.verdict = c.verdict;
    const std::string html = page(r);
    EXPECT_THAT(html, HasSubstr(std::string("data-verdict=\"") + c.name + "\">" + c.word + "<")) << c.name;
    EXPECT_THAT(html, HasSubstr("id=\"no-problems\"")) << c.name;
    EXPECT_EQ(occurrences(html, "class=\"failed-section\""), 0u) << c.name;
    EXPECT_THAT(html, HasSubstr("</svg>")) << c.name;
    EXPECT_TRUE(html.ends_with("</html>\n")) << c.name;
  }
}

TEST(HtmlPage, ContradictionAndDiscCheckAreShown) {
  Results r = html_test::failedRun();
  r.verdict = Verdict::Inconsistent;
  r.contradiction = Contradiction::RandSum;
  r.contradictionLine = 37;
  r.problems.push_back(html_test::problemAt(ProblemKind::Contradiction, 3, 63544356, 501920));
  r.disc.diagnosis = DiscDiagnosis::DiscDiffers;
  r.disc.image = "burned.img";
  r.disc.firstDifferingByte = 0x3CD9C29;
  r.disc.differingBytes = 1;
  r.disc.imageSum = "69fdb4636f86722fdbf78183a4cc2cea";
  const std::string html = page(r);
  EXPECT_THAT(html, HasSubstr("id=\"contradiction\">rand-sum<"));
  EXPECT_THAT(html, HasSubstr("id=\"contradiction-line\">37<"));
  EXPECT_THAT(html, HasSubstr("at line 37"));
  // The contradicting iteration's section is marked where it lies, and the legend says what it is.
  EXPECT_EQ(occurrences(html, "class=\"contradiction-section\""), 1u);
  EXPECT_THAT(html, HasSubstr("class=\"contradiction-section\" data-iteration=\"3\" data-disc-begin=\"0x3CD9C24\""));
  EXPECT_THAT(html, HasSubstr(">contradiction</text>"));
  EXPECT_THAT(html, HasSubstr("id=\"disc-diagnosis\">disc-differs<"));
  EXPECT_THAT(html, HasSubstr("id=\"disc-first-differing\">0x3CD9C29<"));
  EXPECT_THAT(html, HasSubstr("id=\"disc-differing-bytes\">1<"));
}

// A whole run's results with the loop's own sections, read errors in every twentieth section.
Results longRun(std::uint32_t iterations) {
  Results r;
  r.verdict = Verdict::Passed;
  sim::LoopSections loop;
  for (std::uint32_t i = 0; i < iterations; ++i) {
    const sim::Section drawn = loop.next();
    Section s;
    s.iteration = i;
    s.size = drawn.size;
    s.offset = drawn.offset;
    s.readErrors = i % 20 == 0 ? 1 : 0;
    r.sections.push_back(s);
  }
  r.iterationsChecked = r.iterationsMatched = iterations;
  r.lastIteration = iterations - 1;
  return r;
}

TEST(HtmlPage, LongRunFixtureHasTheLoopsSections) {
  const Results r = longRun(4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.sections[i].size, html_test::kFirstSections[i][0]);
    EXPECT_EQ(r.sections[i].offset, html_test::kFirstSections[i][1]);
  }
}

TEST(HtmlPage, EveryColourOnThePageIsThePalettes) {
  // A run that uses every shade and every mark: the style, the SVG fills and the legend must take
  // each colour from the one palette, so no "#rgb" or "#rrggbb" on the page may be one of its own.
  Results r = longRun(400);
  r.sections[7].failed = true;
  r.problems.push_back(html_test::problemAt(ProblemKind::Contradiction, 400, 1000, 89000));
  std::set<std::string> palette;
  for (const Colour& c : kPalette) palette.insert(std::string(c.value));
  for (const Colour& c : palette::kShades) palette.insert(std::string(c.value));
  const std::string html = page(r);
  std::set<std::string> used;
  for (std::size_t at = html.find('#'); at != std::string::npos; at = html.find('#', at + 1)) {
    std::size_t end = at + 1;
    while (end < html.size() && std::isxdigit(static_cast<unsigned char>(html[end]))) ++end;
    const bool nameGoesOn = end < html.size() && (std::isalnum(static_cast<unsigned char>(html[end])) || html[end] == '-');
    if ((end - at == 4 || end - at == 7) && !nameGoesOn) used.insert(html.substr(at, end - at));
  }
  for (const std::string& colour : used) EXPECT_TRUE(palette.count(colour)) << colour;
  // Each shade and mark shows, and the style's own names for them are the picture's colours.
  for (const Colour& c : palette::kShades) EXPECT_TRUE(used.count(std::string(c.value))) << c.name;
  for (const Colour& c : {palette::kFailed, palette::kReadError, palette::kInconsistent, palette::kUnread}) {
    EXPECT_TRUE(used.count(std::string(c.value))) << c.name;
  }
  EXPECT_THAT(html, HasSubstr("--failed:" + std::string(palette::kFailed.value) + ";"));
  EXPECT_THAT(html, HasSubstr("--inconsistent:" + std::string(palette::kInconsistent.value) + ";"));
}

TEST(HtmlPage, AWholeRunGivesASmallPage) {
  // 100000 sections are counted per part of the disc, not drawn one by one.
  const std::string html = page(longRun(100000));
  EXPECT_LT(html.size(), 400u * 1024);
  EXPECT_LT(occurrences(html, "<circle") + occurrences(html, "<rect"), 6000u);
  // The shades' legend reaches the deepest coverage: some part was read by hundreds of sections.
  const std::size_t marks = html.find("class=\"legend-heading\">Marks");
  ASSERT_NE(marks, std::string::npos);
  const std::size_t labelEnd = html.rfind("</text></g>", marks);
  std::size_t digits = labelEnd;
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(html[digits - 1]))) --digits;
  ASSERT_LT(digits, labelEnd);
  EXPECT_GT(std::stoi(html.substr(digits, labelEnd - digits)), 200);
}

TEST(HtmlPage, VeryManyProblemsAreCountedNotAllListed) {
  Results r = longRun(3000);
  for (std::uint32_t i = 0; i < 1500; ++i) {
    Problem p;
    p.kind = ProblemKind::ReadErrors;
    p.iteration = i;
    p.lines.assign(20, LineRef{i, "ERROR - Read command timed out"});
    r.problems.push_back(p);
  }
  const std::string html = page(r);
  EXPECT_EQ(occurrences(html, "<tr class=\"problem "), 1000u);
  EXPECT_THAT(html, HasSubstr("id=\"problems-not-shown\">500 more problems are not shown here (1500 in all).<"));
  EXPECT_THAT(html, HasSubstr(">and 8 more lines<"));
}

} // namespace
