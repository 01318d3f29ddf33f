// sim/defect_disc.cpp - the mapfile reader and the disc that serves its defects.
#include "sim/defect_disc.h"

#include <algorithm>
#include <cerrno>
#include <cmath>   // std::isfinite
#include <cstdlib> // std::strtod
#include <limits>

namespace sim {

namespace {

// Reads a mapfile and defect specifications, then overlays the marked areas on another disc.
// parseDefectMap accepts only ordered, contiguous blocks; DefectDisc copies the defective ones
// with their behaviour and relies on that order for its binary search. A read first fetches the
// inner disc's bytes, then applies each defect it touches. Positions stay at or below this limit,
// so sums of a block's position and size cannot wrap.
constexpr std::uint64_t kLargestPosition = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// No '\n' here, as the parser has already split on it; '\r' counts as space, so lines ending in
// CRLF parse too.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The words of a line up to its comment.
std::vector<std::string_view> wordsOf(std::string_view line) {
  // The words are views into the line, valid only while the caller's text lives.
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isSpace(line[i])) ++i;
    // A '#' is tested only where a word would start, so one inside a word stays part of it.
    if (i == line.size() || line[i] == '#') break;
    const std::size_t start = i;
    while (i < line.size() && !isSpace(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A number as C++ writes an integer constant without a suffix: decimal, 0x hexadecimal or 0 octal,
// at most the largest position.
bool number(std::string_view word, std::uint64_t& value) {
  unsigned base = 10;
  // A bare "0x" is too short for this branch; it is taken as octal and refused at the 'x'.
  if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
    base = 16;
    word.remove_prefix(2);
  } else if (word.size() > 1 && word[0] == '0') {
    // "010" gives 8 and "09" is refused; a lone "0" stays decimal.
    base = 8;
    word.remove_prefix(1);
  }
  if (word.empty()) return false;
  value = 0;
  for (const char c : word) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a') + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A') + 10;
    } else {
      return false;
    }
    // Tested before multiplying, so value cannot overflow. In decimal, 922337203685477580 may take
    // a further 7, giving 2^63 - 1, but not an 8.
    if (digit >= base || value > (kLargestPosition - digit) / base) return false;
    value = value * base + digit;
  }
  return true;
}

// One to nine digits without a leading zero, so a pass of 0 is refused.
bool decimalPass(std::string_view word) {
  if (word.empty() || word[0] == '0' || word.size() > 9) return false;
  return std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string hex(std::uint64_t v) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  // Runs at least once, so 0 gives "0x0".
  do {
    s.insert(s.begin(), digits[v & 15]);
    v >>= 4;
  } while (v != 0);
  return "0x" + s;
}

// A well-mixed 64-bit value of x (the finaliser of the SplitMix64 generator).
std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15u;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  return x ^ (x >> 31);
}

} // namespace

std::vector<MapArea> DefectMap::defects() const {
  std::vector<MapArea> out;
  for (const MapArea& b : blocks) {
    if (b.status == '-' || b.status == '*' || b.status == '/') out.push_back(b);
  }
  return out;
}

bool parseDefectMap(std::string_view text, DefectMap& map, std::string& error) {
  map = DefectMap{};
  bool statusLine = false;
  std::uint64_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Blank and comment lines count too, so the number in an error matches the text.
    ++lineNumber;
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty()) continue;
    // A refused map leaves nothing half read behind.
    const auto fail = [&](const std::string& why) {
      error = "line " + std::to_string(lineNumber) + ": " + why;
      map = DefectMap{};
      return false;
    };
    std::uint64_t pos = 0, size = 0;
    // The first line with words must be the status line. Its position is checked for form and then
    // dropped; F and G are valid only here.
    if (!statusLine) {
      // "current_pos current_status [current_pass]"
      if (words.size() < 2 || words.size() > 3 || !number(words[0], pos) || words[1].size() != 1 ||
          std::string_view("?*/-FG+").find(words[1][0]) == std::string_view::npos ||
          (words.size() == 3 && !decimalPass(words[2]))) {
        return fail("not a status line (position, status ?*/-FG+, pass)");
      }
      statusLine = true;
      continue;
    }
    if (words.size() != 3 || !number(words[0], pos) || !number(words[1], size) || words[2].size() != 1 ||
        std::string_view("?*/-+").find(words[2][0]) == std::string_view::npos) {
      return fail("not a block line (position, size, status ?*/-+)");
    }
    if (size == 0) return fail("a block of size 0");
    // Subtracting keeps the test itself from wrapping; after it, pos + size is at most 2^63 - 1.
    if (size > kLargestPosition - pos) return fail("the block ends past the largest position, 2^63 - 1");
    // The first block may start anywhere. Ends are exclusive, so after a block ending at 0x200 the
    // next must start at exactly 0x200: 0x300 is a gap, 0x100 an overlap.
    if (!map.blocks.empty()) {
      const std::uint64_t previous = map.blocks.back().end;
      if (pos > previous) {
        return fail("a gap before the block: it starts at " + hex(pos) + ", the block before it ends at " + hex(previous));
      }
      if (pos < previous) {
        return fail("the block overlaps the one before it: it starts at " + hex(pos) + ", that one ends at " +
                    hex(previous));
      }
    }
    map.blocks.push_back(MapArea{pos, pos + size, words[2][0]});
  }
  // Reached with text that is empty or all comments. A status line without blocks is accepted and
  // gives an empty map.
  if (!statusLine) {
    error = "no status line: not a mapfile";
    return false;
  }
  return true;
}

const DefectBehaviour& DefectKinds::of(char status) const {
  if (status == '*') return nonTrimmed;
  if (status == '/') return nonScraped;
  return bad;
}

bool parseDefectKind(std::string_view spec, DefectKinds& kinds, std::string& error) {
  // Kept whole for the messages, since spec loses its prefix below.
  const std::string given(spec);
  std::vector<DefectBehaviour*> targets{&kinds.bad, &kinds.nonTrimmed, &kinds.nonScraped};
  if (spec.size() >= 2 && spec[1] == '=') {
    if (spec[0] == '-') {
      targets = {&kinds.bad};
    } else if (spec[0] == '*') {
      targets = {&kinds.nonTrimmed};
    } else if (spec[0] == '/') {
      targets = {&kinds.nonScraped};
    } else {
      error = "\"" + given + "\": the status must be -, * or /";
      return false;
    }
    spec.remove_prefix(2);
  }
  DefectBehaviour b;
  if (spec == "error") {
    b.kind = DefectKind::Error;
  } else if (spec == "wrong") {
    b.kind = DefectKind::WrongData;
  } else if (spec.substr(0, 6) == "flaky:") {
    b.kind = DefectKind::Flaky;
    std::string_view rest = spec.substr(6);
    const std::size_t colon = rest.find(':');
    // For "flaky:0.25:7" this is "0.25", and 7 is the seed. The copy gives strtod the terminating
    // NUL it needs.
    const std::string p(rest.substr(0, colon));
    if (colon != std::string_view::npos && !number(rest.substr(colon + 1), b.seed)) {
      error = "\"" + given + "\": the seed must be a number";
      return false;
    }
    char* stop = nullptr;
    errno = 0;
    b.probability = p.empty() ? 0.0 : std::strtod(p.c_str(), &stop);
    // Shuts out forms strtod would take: leading spaces, signs, "inf" and "nan". It also guards
    // the comparison with stop, which is null when p is empty.
    const bool plain = !p.empty() && ((p[0] >= '0' && p[0] <= '9') || p[0] == '.');
    if (!plain || errno != 0 || stop != p.c_str() + p.size() || !std::isfinite(b.probability) ||
        !(b.probability > 0.0) || b.probability > 1.0) {
      error = "\"" + given + "\": the probability must be a number above 0 and at most 1";
      return false;
    }
  } else {
    error = "\"" + given + "\": the kind must be error, wrong or flaky:P[:SEED]";
    return false;
  }
  // Written only once the whole spec is valid, so a refused one leaves kinds unchanged. A later
  // spec overrides an earlier one for the same status.
  for (DefectBehaviour* t : targets) *t = b;
  return true;
}

DefectDisc::DefectDisc(std::unique_ptr<Disc> inner, const DefectMap& map, const DefectKinds& kinds)
    : inner_(std::move(inner)) {
  for (const MapArea& a : map.defects()) {
    // The block list is in order and contiguous, so the defects are in order and never overlap.
    defects_.push_back(Defect{a.begin, a.end, kinds.of(a.status)});
  }
}

// With defects [0, 100) and [200, 300), offset 50 gives 0 and offset 100 gives 1, because an end
// is exclusive.
std::size_t DefectDisc::firstAfter(std::uint64_t offset) const {
  const auto it = std::upper_bound(defects_.begin(), defects_.end(), offset,
                                   [](std::uint64_t at, const Defect& d) { return at < d.end; });
  return static_cast<std::size_t>(it - defects_.begin());
}

bool DefectDisc::flakyFails(const DefectBehaviour& b) {
  // All flaky defects share one counter, so a run repeats its outcomes only if its reads come in
  // the same order.
  const std::uint64_t draw = mix(b.seed ^ mix(draws_++));
  // The top 53 bits as a fraction in [0, 1).
  const double u = static_cast<double>(draw >> 11) * 0x1.0p-53;
  // The fraction stays below 1, so a probability of 1 fails each time.
  return u < b.probability;
}

bool DefectDisc::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  // An inner failure is passed on uncounted: the statistics cover defects alone.
  if (!inner_->read(offset, dst, n)) return false;
  if (n == 0) return true;
  const std::uint64_t end = offset + n;
  bool failed = false, wrong = false;
  // The loop goes on after a failure, so the number of draws depends on the flaky defects touched
  // and not on what else failed.
  for (std::size_t i = firstAfter(offset); i < defects_.size() && defects_[i].begin < end; ++i) {
    const Defect& d = defects_[i];
    switch (d.behaviour.kind) {
      case DefectKind::Error:
        failed = true;
        break;
      case DefectKind::Flaky:
        if (flakyFails(d.behaviour)) {
          failed = true;
        } else {
          ++stats_.flakyPassed;
        }
        break;
      case DefectKind::WrongData: {
        // Clips the defect to the read: for [100, 200) and a read of [150, 250), dst[0] to dst[49]
        // are inverted.
        const std::uint64_t from = std::max(d.begin, offset), to = std::min(d.end, end);
        for (std::uint64_t at = from; at < to; ++at) dst[at - offset] ^= 0xFF;
        wrong = true;
        break;
      }
    }
  }
  // Failure outranks wrong data: a read that meets both counts as failed only.
  if (failed) {
    ++stats_.failedReads;
    return false;
  }
  if (wrong) ++stats_.wrongReads;
  return true;
}

const std::uint8_t* DefectDisc::view(std::uint64_t offset, std::size_t n) const {
  const std::size_t i = firstAfter(offset);
  // Even a flaky defect denies the view, without a draw; the draw is left to read().
  if (n != 0 && i < defects_.size() && defects_[i].begin < offset + n) return nullptr;
  return inner_->view(offset, n);
}

std::size_t DefectDisc::defectsPastEnd() const {
  const std::uint64_t size = inner_->size();
  // A defect ending exactly at the disc's size lies inside it and is not counted.
  return static_cast<std::size_t>(
      std::count_if(defects_.begin(), defects_.end(), [size](const Defect& d) { return d.end > size; }));
}

} // namespace sim
