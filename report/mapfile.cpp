// report/mapfile.cpp - the disc map of a check and its GNU ddrescue mapfile text.
#include "report/mapfile.h"

#include <algorithm>
#include <array>
#include <cinttypes> // PRIX64
#include <cstdio>
#include <ctime> // gmtime_r
#include <string_view>

#include "report/explanation.h" // explanationOnDisc

namespace report {

namespace {

// Builds the disc map of a check and prints it as a ddrescue mapfile. checkMap() turns sections
// into marked areas of a DiscMap, failed ones through markFailed(), which follows the section's
// explanation; blocks() then sweeps the areas into joined blocks, and writeMapfile() prints them
// under the heading. The order of marking does not matter, since overlaps are settled by rank: the
// index of a status in this array, weakest first.
constexpr std::array<char, 4> kRanked = {kMapNonTried, kMapFinished, kMapNonTrimmed, kMapBadSector};

// A status outside kRanked gets rank 0, the rank of '?', so marking with it changes nothing.
int rankOf(char status) {
  for (std::size_t i = 0; i < kRanked.size(); ++i) {
    if (kRanked[i] == status) return static_cast<int>(i);
  }
  return 0;
}

// The first mismatch recorded for the iteration, as a pointer into r.problems, so it is good only
// as long as r is; null when there is none.
const Problem* mismatchOf(const Results& r, std::int64_t iteration) {
  for (const Problem& p : r.problems) {
    if (p.kind == ProblemKind::Mismatch && p.iteration == iteration) return &p;
  }
  return nullptr;
}

// A failed section's bytes, as its explanation places them.
void markFailed(DiscMap& map, std::uint64_t begin, std::uint64_t end, const Explanation& e) {
  const bool onDisc = e.kind != ExplanationKind::None && explanationOnDisc(e.kind);
  if (!onDisc || (e.kind == ExplanationKind::Unexplained && e.ranges.empty())) {
    map.mark(begin, end, kMapNonTrimmed);
    return;
  }
  if (e.ranges.empty()) {
    map.mark(begin, end, kMapBadSector);
    return;
  }
  // A mechanism that gives the printed digest leaves every byte outside its ranges as the pattern
  // has it; corruption narrowed to ranges without one proves nothing about the rest.
  map.mark(begin, end, e.kind == ExplanationKind::Unexplained ? kMapNonTrimmed : kMapFinished);
  for (const ExplainedRange& range : e.ranges) {
    // Clipped to the section, so a range wholly outside it comes out empty or reversed and mark()
    // drops it. '-' outranks the '*' or '+' just laid under it.
    map.mark(std::max(range.discBegin, begin), std::min(range.discEnd, end), kMapBadSector);
  }
}

// Whether a word of a command line reads back as itself without quotes.
bool plainWord(std::string_view word) {
  if (word.empty()) return false;
  for (const char c : word) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("_-+=:,./@%").find(c) != std::string_view::npos;
    if (!safe) return false;
  }
  return true;
}

bool hasControl(std::string_view word) {
  return std::any_of(word.begin(), word.end(), [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass for a control
    // character without this cast.
    const unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

} // namespace

void DiscMap::mark(std::uint64_t begin, std::uint64_t end, char status) {
  // A range that starts at or past the extent is dropped too: with extent 100, [120, 150) becomes
  // [120, 100).
  end = std::min(end, extent_);
  if (begin >= end) return;
  areas_.push_back(Area{begin, end, rankOf(status)});
}

std::vector<MapBlock> DiscMap::blocks() const {
  // A sweep over the areas' ends: at each place the count of areas of each rank that cover it.
  struct Edge {
    std::uint64_t at;
    int rank;
    int step;
  };
  std::vector<Edge> edges;
  edges.reserve(areas_.size() * 2);
  for (const Area& a : areas_) {
    edges.push_back({a.begin, a.rank, +1});
    edges.push_back({a.end, a.rank, -1});
  }
  // Edges at one place may come in any order, because the sweep applies them all before it looks
  // at the cover again.
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.at < y.at; });
  std::array<std::int64_t, kRanked.size()> cover{};
  std::vector<MapBlock> out;
  const auto add = [&out](std::uint64_t from, std::uint64_t to, char status) {
    if (from >= to) return;
    // Calls come in ascending order without gaps, so a piece with the last block's status can just
    // lengthen it.
    if (!out.empty() && out.back().status == status) {
      out.back().size += to - from;
    } else {
      out.push_back(MapBlock{from, to - from, status});
    }
  };
  const auto current = [&cover]() {
    // From the strongest rank down; rank 0 is left out, being the answer when nothing stronger
    // covers the place.
    for (std::size_t i = cover.size(); i-- > 1;) {
      if (cover[i] > 0) return kRanked[i];
    }
    return kMapNonTried;
  };
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < edges.size();) {
    const std::uint64_t next = edges[i].at;
    // The stretch up to this edge still has the old cover, so it is added before the steps. With
    // '+' on [0, 100) and '-' on [40, 60) the blocks are '+' for 40 bytes, '-' for 20 and '+' for
    // 40.
    add(at, next, current());
    for (; i < edges.size() && edges[i].at == next; ++i) {
      cover[static_cast<std::size_t>(edges[i].rank)] += edges[i].step;
    }
    at = next;
  }
  // Past the last edge nothing is covered; with no areas at all this is the whole disc.
  add(at, extent_, kMapNonTried);
  return out;
}

std::vector<MapBlock> checkMap(const Results& r, std::uint64_t discSize) {
  DiscMap map(discSize);
  for (const Section& s : r.sections) {
    if (!s.failed) map.mark(s.discBegin(), s.discEnd(), kMapFinished);
  }
  for (const Section& s : r.sections) {
    if (!s.failed) continue;
    const Problem* problem = mismatchOf(r, static_cast<std::int64_t>(s.iteration));
    markFailed(map, s.discBegin(), s.discEnd(), problem != nullptr ? problem->explanation : Explanation{});
  }
  return map.blocks();
}

void writeMapfile(const MapHeader& header, std::uint64_t currentPos, char currentStatus,
                  const std::vector<MapBlock>& blocks, std::ostream& out) {
  char line[96];
  out << "# Mapfile. Created by " << header.program << '\n';
  out << "# Command line: " << header.commandLine << '\n';
  out << "# Start time:   " << header.startTime << '\n';
  out << "# Current time: " << header.currentTime << '\n';
  if (!header.operation.empty()) out << "# " << header.operation << '\n';
  out << "# current_pos  current_status  current_pass\n";
  // Eight digits are a minimum: 0x8000 prints as 0x00008000, and a position past 32 bits takes
  // more.
  std::snprintf(line, sizeof line, "0x%08" PRIX64 "     %c               1\n", currentPos, currentStatus);
  out << line;
  out << "#      pos        size  status\n";
  for (const MapBlock& b : blocks) {
    std::snprintf(line, sizeof line, "0x%08" PRIX64 "  0x%08" PRIX64 "  %c\n", b.pos, b.size, b.status);
    out << line;
  }
}

void writeCheckMapfile(const Results& r, std::uint64_t discSize, const MapHeader& header, std::ostream& out) {
  const std::uint64_t reached = r.sections.empty() ? 0 : std::min(r.sections.back().discEnd(), discSize);
  const char status = r.verdict == Verdict::Incomplete ? kMapNonTried : kMapFinished;
  writeMapfile(header, reached, status, checkMap(r, discSize), out);
}

std::string mapTime(std::int64_t secondsSinceEpoch) {
  const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm utc{};
  // gmtime_r fails when the year does not fit in a tm.
  if (::gmtime_r(&t, &utc) == nullptr) return "unknown";
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return text;
}

std::string mapCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!line.empty()) line += ' ';
    if (plainWord(word)) {
      line += word;
    } else if (!hasControl(word)) {
      // An empty word lands here as well and comes out as '', so it is not lost from the line.
      line += '\'';
      for (const char c : word) {
        if (c == '\'') {
          // Nothing can be escaped inside single quotes, so this closes them, adds an escaped
          // quote and opens them again: it's becomes 'it'\''s'.
          line += "'\\''";
        } else {
          line += c;
        }
      }
      line += '\'';
    } else {
      // A line end inside a word would end the comment and break the map: such a word is written
      // in the shell's $'...' form, every control character as an escape.
      line += "$'";
      for (const char c : word) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
          line += '\\';
          line += c;
        } else if (u < 0x20 || u == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\x%02X", u);
          line += escape;
        } else {
          line += c;
        }
      }
      line += '\'';
    }
  }
  return line;
}

} // namespace report
