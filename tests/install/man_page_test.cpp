// tests/install/man_page_test.cpp - each program's manual page against the program: it renders
// without a warning, and its OPTIONS section lists exactly the options the program's --help has,
// each subcommand's under that subcommand; nowhere does it name an option the program lacks.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/install/install_tree.h"
#include "tests/support/subprocess.h"

namespace {

using Options = std::set<std::string>;

// The options of one --help text (the first column of its "Options:" block, "-h,--help" as two)
// and the subcommands its "Subcommands:" block names.
struct Help {
  Options options;
  std::vector<std::string> subcommands;
};

Help parseHelp(const std::string& text) {
  Help help;
  std::istringstream lines(text);
  std::string block;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] != ' ') {
      block = line;
      continue;
    }
    if (line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;  // a wrapped description
    const std::string first = line.substr(2, line.find(' ', 2) - 2);
    if (block == "Options:" && first[0] == '-') {
      std::istringstream names(first);
      for (std::string name; std::getline(names, name, ',');) help.options.insert(name);
    } else if (block == "Subcommands:") {
      help.subcommands.push_back(first);
    }
  }
  return help;
}

// The options a text names: a dash (two for `longOnly`) at the start of a word, then a lower-case
// letter (a short option's may be a capital), then letters and dashes. A dash inside a word (disc-id, 0x-hex) starts none.
std::vector<std::string> optionsIn(const std::string& text, bool longOnly) {
  const auto letter = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto wordChar = [&](char c) { return letter(c) || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; };
  std::vector<std::string> found;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '-' || (at > 0 && wordChar(text[at - 1]))) continue;
    std::size_t name = at + 1;
    if (name < text.size() && text[name] == '-') ++name;
    if (longOnly && name != at + 2) continue;
    const bool capital = name == at + 1 && name < text.size() && text[name] >= 'A' && text[name] <= 'Z';
    if (name >= text.size() || !(letter(text[name]) || capital)) continue;
    std::size_t end = name + 1;
    while (end < text.size() && (letter(text[end]) || text[end] == '-')) ++end;
    found.push_back(text.substr(at, end - at));
    at = end;
  }
  return found;
}

// A rendered page's OPTIONS section: the options of its item tags (lines indented by 7 columns
// that start with a dash), by subsection ("" before the first one).
std::map<std::string, Options> pageOptions(const std::string& page) {
  std::map<std::string, Options> found;
  std::istringstream lines(page);
  bool inOptions = false;
  std::string subsection;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') {
      inOptions = line == "OPTIONS";
      continue;
    }
    if (!inOptions) continue;
    if (line.rfind("   ", 0) == 0 && line.size() > 3 && line[3] != ' ') {
      subsection = line.substr(3);
      continue;
    }
    if (line.rfind("       -", 0) != 0) continue;
    const std::string tag = line.substr(7, line.find("  ", 7) == std::string::npos ? std::string::npos
                                                                                  : line.find("  ", 7) - 7);
    for (const std::string& name : optionsIn(tag, false)) found[subsection].insert(name);
  }
  return found;
}

// Every long option the page names anywhere.
Options namedLongOptions(const std::string& page) {
  const std::vector<std::string> names = optionsIn(page, true);
  return Options(names.begin(), names.end());
}

test_support::Result help(const std::string& program, const std::vector<std::string>& subcommand) {
  std::string path = VARN_BUILD_DIR "/tools/";
  std::vector<std::string> argv = {path.append(program)};
  argv.insert(argv.end(), subcommand.begin(), subcommand.end());
  argv.push_back("--help");
  return test_support::run(argv, test_support::timeLimit(30));
}

TEST(ManualPage, RendersWithoutWarningsAndListsExactlyTheProgramsOptions) {
  for (const std::string& program : install_test::programs()) {
    SCOPED_TRACE(program);
    std::string page = VARN_BUILD_DIR "/man/";
    page.append(program).append(".1.gz");
    // Wide lines, so no item tag wraps; the page itself turns hyphenation off.
    const test_support::Result rendered = install_test::shell(
        VARN_BUILD_DIR, "LC_ALL=C MANWIDTH=160 man --warnings -l -P cat '" + page + "'", 60);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.err, "") << "groff warned";
    for (const char* heading : {"\nNAME\n", "\nSYNOPSIS\n", "\nDESCRIPTION\n", "\nOPTIONS\n", "\nEXIT STATUS\n",
                                "\nFILES\n", "\nEXAMPLES\n", "\nSEE ALSO\n"}) {
      EXPECT_THAT(rendered.out, ::testing::HasSubstr(heading));
    }
    EXPECT_THAT(rendered.out, ::testing::HasSubstr("/lib/varn/stress_raw_read.elf"));

    const test_support::Result top = help(program, {});
    ASSERT_EQ(top.status, 0) << top.err;
    const Help programHelp = parseHelp(top.out);
    ASSERT_FALSE(programHelp.options.empty()) << top.out;
    std::map<std::string, Options> expected = {{"", programHelp.options}};
    Options all = programHelp.options;
    for (const std::string& subcommand : programHelp.subcommands) {
      const test_support::Result sub = help(program, {subcommand});
      ASSERT_EQ(sub.status, 0) << subcommand << ": " << sub.err;
      expected[subcommand] = parseHelp(sub.out).options;
      all.insert(expected[subcommand].begin(), expected[subcommand].end());
    }
    EXPECT_EQ(pageOptions(rendered.out), expected) << "the page's OPTIONS and the program's --help differ";
    for (const std::string& named : namedLongOptions(rendered.out)) {
      EXPECT_TRUE(all.count(named)) << "the page names " << named << ", which " << program << " lacks";
    }
  }
}

// varn-sim's fault rules are a table: each action, target and kernel rule of --help in a cell.
TEST(ManualPage, ShowsVarnSimsFaultRulesAsATable) {
  const test_support::Result rendered = install_test::shell(
      VARN_BUILD_DIR, "LC_ALL=C MANWIDTH=160 man -l -P cat '" VARN_BUILD_DIR "/man/varn-sim.1.gz'", 60);
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string page = rendered.out;
  const std::size_t begin = page.find("\nFAULT RULES\n"), end = page.find("\nEXIT STATUS\n");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string rules = page.substr(begin, end - begin);
  for (const char* cell : {"status=V", "recv-fail", "lost", "latency=US", "corrupt=OFF[^MASK]", "setup", "disc-id",
                           "read#N", "iter#I.C", "queue#N=V", "open=V", "open-fd=V", "destroy-returns",
                           "timer-lost#N", "random:SEED[:RATE[:ITERS[:transfers]]]", "zero-fill", "ff-fill", "short=N",
                           "shift=N", "word-as-bytes", "swap16", "swap32", "prev-section", "slow=N", "retry=N:US",
                           "disc#BEGIN-END"}) {
    // A cell starts a row: the table's left border, then the rule.
    std::string row = "|";
    row.append(cell).append(" ");
    EXPECT_THAT(rules, ::testing::HasSubstr(row));
  }
}

// Each page's footer carries the project's version and the date of its changelog entry (the
// release's date, not the build's), as YYYY-MM-DD.
TEST(ManualPage, CarriesTheVersionAndTheChangelogsDate) {
  const std::string changelog = install_test::readFile(VARN_SOURCE_DIR "/debian/changelog");
  ASSERT_EQ(changelog.rfind("varn-read-stress (" VARN_VERSION ") ", 0), 0u) << "the first entry is not this version's";
  // " -- NAME <MAIL>  Thu, 24 Dec 2026 03:18:44 +0000": the day, the month's name, the year.
  const std::size_t trailer = changelog.find("\n -- ");
  ASSERT_NE(trailer, std::string::npos);
  const std::size_t comma = changelog.find(", ", changelog.find(">  ", trailer));
  ASSERT_NE(comma, std::string::npos);
  std::istringstream date(changelog.substr(comma + 2));
  int day = 0, year = 0;
  std::string month;
  date >> day >> month >> year;
  const std::string months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::size_t at = months.find(month);
  ASSERT_TRUE(month.size() == 3 && at != std::string::npos && at % 3 == 0) << month;
  char iso[16];
  std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, static_cast<int>(at / 3 + 1), day);

  for (const std::string& program : install_test::programs()) {
    std::string page = VARN_BUILD_DIR "/man/";
    page.append(program).append(".1.gz");
    const test_support::Result rendered =
        install_test::shell(VARN_BUILD_DIR, "LC_ALL=C MANWIDTH=160 man -l -P cat '" + page + "' | tail -n 1", 60);
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_THAT(rendered.out, ::testing::HasSubstr("varn-read-stress " VARN_VERSION)) << program;
    EXPECT_THAT(rendered.out, ::testing::HasSubstr(iso)) << program;
  }
}

} // namespace
