// report/checker.cpp - the log checker: a line-by-line reading of the tool's console text in the
// order the tool prints it, with every section and digest re-derived from the pattern.
#include "report/checker.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

namespace report {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kQueueFailed = "Can't create reply queue - exit"sv;
constexpr std::string_view kStarting = "Stress tests starting in 10 seconds"sv;
constexpr std::string_view kSleep10 = "(doSleep) Sleeping for 10 seconds."sv;
constexpr std::string_view kSleep2 = "(doSleep) Sleeping for 2 seconds."sv;
constexpr std::string_view kDoneSleeping = "(doSleep) Done sleeping."sv;
constexpr std::string_view kOpenOk = "(DVDLowInit) VARN_Open succeeded"sv;
constexpr std::array<std::string_view, 3> kOpenRefused = {
    "() Error: pathname does not exist"sv, "(main) Error: connection limit has been reached"sv,
    "(main) Error: calling thread lacks permission"sv};
constexpr std::string_view kReceiveError = "Receive error on replyQueue"sv;
constexpr std::string_view kIdTimedOut = "ERROR - Command timed out"sv;
constexpr std::string_view kIdError = "ERROR - Command had an error"sv;
constexpr std::string_view kReadTimedOut = "ERROR - Read command timed out"sv;
constexpr std::string_view kReadError = "ERROR - Read command had an error"sv;
constexpr std::string_view kUnknownStatus = "ERROR - Unknown callback value 0x"sv;
constexpr std::string_view kIdFailed = "Read Disk ID FAILED - exiting!!!"sv;
constexpr std::string_view kRunning = "Running RNG forward."sv;
constexpr std::string_view kGenerating = "Generating random sequence"sv;
constexpr std::string_view kDiskSum = "Disk MD5 Sum: "sv;
constexpr std::string_view kRandSum = "Rand MD5 Sum: "sv;
constexpr std::string_view kMatched = "Strings matched"sv;
constexpr std::string_view kDiffer = "Strings differ"sv;
constexpr std::string_view kPassed = "(dvd_main) Exiting normally (PASSED)"sv;
constexpr std::string_view kFailed = "do_read_stress failed"sv;

// Lines the tool has but never prints with the stress loop's own arguments.
constexpr std::array<std::string_view, 4> kNeverHere = {
    "(Error: disk section not a multiple of 32"sv, "Error: disk offset is not word aligned"sv,
    "Error: length is not a multiple of 32"sv, "(fillBufWithRandom) Error: numBytes is not a multiple of 4"sv};

// Everything that starts a line of the tool: a line starting otherwise is not the tool's.
constexpr std::array<std::string_view, 24> kToolPrefixes = {
    kQueueFailed, kStarting, "(doSleep) "sv, kOpenOk, kOpenRefused[0], kOpenRefused[1], kOpenRefused[2],
    kReceiveError, kIdTimedOut, kIdError, kReadTimedOut, kReadError, kUnknownStatus, kIdFailed, kRunning,
    kGenerating, kDiskSum, kRandSum, kMatched, kDiffer, kPassed, kFailed, "(Error: disk section"sv,
    "Error: disk offset"sv};

constexpr std::size_t kShownText = 160; // bytes of a line kept for a person

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as "%u" (or "%d" with allowNegative) prints it: no sign unless negative, no
// leading zeros. Consumes it from s.
bool takeNumber(std::string_view& s, std::int64_t& value, bool allowNegative) {
  bool negative = false;
  if (allowNegative && !s.empty() && s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < s.size() && isDigit(s[n])) ++n;
  if (n == 0 || n > 10 || (n > 1 && s[0] == '0') || (negative && s[0] == '0')) return false;
  std::int64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v * 10 + (s[i] - '0');
  if (negative ? v > 2147483648LL : v > (allowNegative ? 2147483647LL : 4294967295LL)) return false;
  value = negative ? -v : v;
  s.remove_prefix(n);
  return true;
}

bool takeLiteral(std::string_view& s, std::string_view literal) {
  if (!startsWith(s, literal)) return false;
  s.remove_prefix(literal.size());
  return true;
}

struct IterationLine {
  std::int64_t number, size, offset;
};

bool parseIteration(std::string_view s, IterationLine& out) {
  return takeLiteral(s, "Iteration ") && takeNumber(s, out.number, true) && takeLiteral(s, ": Reading ") &&
         takeNumber(s, out.size, false) && takeLiteral(s, " bytes from offset ") &&
         takeNumber(s, out.offset, false) && s.empty();
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1; // upper case is not what "%02x" prints
}

bool parseDigest(std::string_view s, std::string_view label, Digest& out) {
  if (!takeLiteral(s, label) || s.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = hexValue(s[2 * i]), lo = hexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// "ERROR - Unknown callback value 0x%x": lower-case hex, no leading zeros, at most 8 digits.
bool isUnknownStatus(std::string_view s) {
  if (!takeLiteral(s, kUnknownStatus) || s.empty() || s.size() > 8 || (s.size() > 1 && s[0] == '0')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return hexValue(c) >= 0; });
}

bool parseExit(std::string_view s, std::int64_t& status) {
  return takeLiteral(s, "exit(") && takeNumber(s, status, true) && takeLiteral(s, ") called") && s.empty();
}

bool isReadError(std::string_view s) {
  return s == kReceiveError || s == kReadTimedOut || s == kReadError || isUnknownStatus(s);
}

bool isDiscIdError(std::string_view s) {
  return s == kReceiveError || s == kIdTimedOut || s == kIdError || isUnknownStatus(s);
}

std::string hex(const Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::string iterationText(std::uint32_t i, std::uint32_t size, std::uint32_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "Iteration %u: Reading %u bytes from offset %u", i, size, offset);
  return text;
}

std::uint32_t chunks(std::uint32_t size) { return (size + 1023) / 1024; }

// Whether a last line without its end may be a longer line of the tool cut by the end of the
// capture: not when it is already one of the tool's whole lines, or a digest line with all its digits.
bool mayBeCut(std::string_view s) {
  constexpr std::array<std::string_view, 21> whole = {
      kQueueFailed, kStarting, kSleep10, kSleep2, kDoneSleeping, kOpenOk, kOpenRefused[0], kOpenRefused[1],
      kOpenRefused[2], kReceiveError, kIdTimedOut, kIdError, kReadTimedOut, kReadError, kIdFailed, kRunning,
      kGenerating, kMatched, kDiffer, kPassed, kFailed};
  if (std::find(whole.begin(), whole.end(), s) != whole.end()) return false;
  if (std::find(kNeverHere.begin(), kNeverHere.end(), s) != kNeverHere.end()) return false;
  if ((startsWith(s, kDiskSum) || startsWith(s, kRandSum)) && s.size() >= kDiskSum.size() + 32) return false;
  return true;
}

} // namespace

std::string discRangeText(std::uint64_t begin, std::uint64_t end) {
  char text[96];
  if (end <= begin) {
    std::snprintf(text, sizeof text, "no disc bytes (an empty section at 0x%llX)", static_cast<unsigned long long>(begin));
  } else {
    std::snprintf(text, sizeof text, "disc bytes 0x%llX to 0x%llX (%llu bytes)", static_cast<unsigned long long>(begin),
                  static_cast<unsigned long long>(end - 1), static_cast<unsigned long long>(end - begin));
  }
  return text;
}

Checker::Checker(std::string source, CheckerOptions options)
    : source_(std::move(source)), options_(options), iteration_(options.firstIteration) {}

void Checker::feed(const char* data, std::size_t n) {
  const std::uint64_t base = bytes_;
  const char* const start = data;
  bytes_ += n;
  while (n > 0 && !finished_) {
    const char* end = static_cast<const char*>(std::memchr(data, '\n', n));
    const std::size_t take = end ? static_cast<std::size_t>(end - data) : n;
    const std::size_t room = kLineLimit - std::min(kLineLimit, partial_.size());
    partial_.append(data, std::min(take, room));
    if (take > room) partialCut_ = true;
    if (!end) return;
    std::string_view line = partial_;
    if (!line.empty() && line.back() == '\r' && !partialCut_) line.remove_suffix(1);
    takeLine(line, partialCut_, false);
    if (contradiction_ == Contradiction::None) t_.bytes = base + static_cast<std::uint64_t>(end + 1 - start);
    partial_.clear();
    partialCut_ = false;
    data += take + 1;
    n -= take + 1;
  }
}

void Checker::finish() {
  if (finished_) return;
  if (!partial_.empty()) {
    std::string_view line = partial_;
    if (line.back() == '\r' && !partialCut_) line.remove_suffix(1);
    takeLine(line, partialCut_, true);
    partial_.clear();
  }
  if (contradiction_ == Contradiction::None) t_.bytes = bytes_;
  finished_ = true;
  verifyPending();
}

LineRef Checker::ref(std::string_view line) const {
  LineRef r;
  r.number = t_.lines;
  r.text.assign(line.substr(0, kShownText));
  for (char& c : r.text) {
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) c = '?';
  }
  return r;
}

Checker::Tally Checker::tally() const {
  Tally t = t_;
  t.sections = sections_.size();
  t.problems = problems_.size();
  t.foreignSamples = foreignSamples_.size();
  return t;
}

void Checker::restore(const Tally& t) {
  t_ = t;
  sections_.resize(t.sections);
  problems_.resize(t.problems);
  foreignSamples_.resize(t.foreignSamples);
}

bool Checker::isToolLine(std::string_view line) const {
  if (startsWith(line, "Iteration ")) {
    return line.size() > 10 && (isDigit(line[10]) || line[10] == '-');
  }
  if (startsWith(line, "exit(")) return line.size() > 5 && (isDigit(line[5]) || line[5] == '-');
  if (std::any_of(kNeverHere.begin(), kNeverHere.end(), [&](std::string_view p) { return startsWith(line, p); })) {
    return true;
  }
  return std::any_of(kToolPrefixes.begin(), kToolPrefixes.end(), [&](std::string_view p) { return startsWith(line, p); });
}

void Checker::takeLine(std::string_view line, bool cut, bool last) {
  if (contradiction_ != Contradiction::None || finished_) return;
  ++t_.lines;
  // "Read Disk ID FAILED - exiting!!!" ends without a line end: whatever the tool prints next (should
  // the thread survive) continues the same console line.
  if (startsWith(line, kIdFailed) && line.size() > kIdFailed.size()) {
    last_ = false;
    toolLine(kIdFailed);
    if (contradiction_ != Contradiction::None) return;
    line.remove_prefix(kIdFailed.size());
  }
  last_ = last;
  if (!isToolLine(line)) {
    // A last line cut short inside one of the tool's lines is the end of an incomplete capture.
    if (last && !line.empty()) {
      for (std::string_view p : kToolPrefixes) {
        if (startsWith(p, line)) {
          lastLineCut_ = true;
          anyToolLine_ = true;
          return;
        }
      }
      if (startsWith("Iteration "sv, line) || startsWith("exit("sv, line)) {
        lastLineCut_ = true;
        anyToolLine_ = true;
        return;
      }
    }
    foreign(line);
    return;
  }
  if (cut) {
    char what[96];
    std::snprintf(what, sizeof what, "a line of the tool runs on for more than %zu bytes (damaged)", kLineLimit);
    contradict(Contradiction::Sequence, what, line);
    return;
  }
  anyToolLine_ = true;
  toolLine(line);
}

void Checker::foreign(std::string_view line) {
  ++t_.foreignLines;
  if (foreignSamples_.size() < kForeignSamples) foreignSamples_.push_back(ref(line));
}

void Checker::contradict(Contradiction kind, std::string detail, std::string_view line) {
  // A last line without its end that fails to parse was cut by the end of the capture.
  if (last_ && kind == Contradiction::Sequence && mayBeCut(line)) {
    lastLineCut_ = true;
    anyToolLine_ = true;
    return;
  }
  contradiction_ = kind;
  contradictionLine_ = t_.lines;
  verdictDetail_ = std::move(detail);
  Problem p;
  p.kind = ProblemKind::Contradiction;
  p.detail = verdictDetail_;
  const bool inLoop = stage_ >= Stage::ReadErrors && stage_ <= Stage::FailedVerdict;
  if (inLoop || kind == Contradiction::SectionDraw || kind == Contradiction::IterationNumber) {
    p.iteration = iteration_;
  }
  if (inLoop) {
    p.discBegin = kPatternBase + offset_;
    p.discEnd = p.discBegin + size_;
  }
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
}

void Checker::setupEnd(std::string text, std::string_view line) {
  setupFailure_ = std::move(text);
  Problem p;
  p.kind = ProblemKind::SetupFailure;
  p.detail = setupFailure_;
  p.lines = setupErrorLines_;
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
  stage_ = Stage::Ended;
}

void Checker::completeIteration(bool failed) {
  Section s;
  s.iteration = iteration_;
  s.offset = offset_;
  s.size = size_;
  s.readErrors = errorsThisIteration_;
  s.failed = failed;
  sections_.push_back(s);
  ++t_.iterationsChecked;
  t_.lastIteration = iteration_;
  const std::uint64_t begin = kPatternBase + offset_, end = begin + size_;
  if (errorsThisIteration_ > 0) {
    ++t_.sectionsWithReadErrors;
    Problem p;
    p.kind = ProblemKind::ReadErrors;
    p.iteration = iteration_;
    p.discBegin = begin;
    p.discEnd = end;
    p.detail = std::to_string(errorsThisIteration_) + " read-error line" + (errorsThisIteration_ == 1 ? "" : "s") +
               " in iteration " + std::to_string(iteration_) + "'s " + std::to_string(chunks(size_)) + " reads";
    p.lines = errorLines_;
    problems_.push_back(std::move(p));
  }
  if (failed) {
    t_.failedIteration = iteration_;
    Problem p;
    p.kind = ProblemKind::Mismatch;
    p.iteration = iteration_;
    p.discBegin = begin;
    p.discEnd = end;
    p.detail = "iteration " + std::to_string(iteration_) + " failed: disc digest " + hex(disk_) + ", expected " +
               hex(rand_) + ", " + discRangeText(begin, end);
    p.lines = iterationLines_;
    problems_.push_back(std::move(p));
  } else {
    ++t_.iterationsMatched;
  }
}

void Checker::toolLine(std::string_view line) {
  const auto unexpected = [&](const char* expected) {
    contradict(Contradiction::Sequence, std::string("expected ") + expected + ", found a different line of the tool", line);
  };
  for (std::string_view p : kNeverHere) {
    if (startsWith(line, p)) {
      contradict(Contradiction::Sequence, "a check message the tool never prints with the stress loop's sections", line);
      return;
    }
  }

  switch (stage_) {
    case Stage::Start:
      if (line == kQueueFailed && queueFailures_ < 2) {
        ++queueFailures_;
        Problem p;
        p.kind = ProblemKind::SetupFailure;
        p.detail = "a message queue could not be created";
        p.lines.push_back(ref(line));
        problems_.push_back(std::move(p));
      } else if (line == kStarting) {
        stage_ = Stage::StartSleeping;
      } else {
        unexpected("the start line \"Stress tests starting in 10 seconds\"");
      }
      return;
    case Stage::StartSleeping:
      if (line == kSleep10) stage_ = Stage::StartDone; else unexpected("the start delay's \"(doSleep) Sleeping for 10 seconds.\"");
      return;
    case Stage::StartDone:
      if (line == kDoneSleeping) stage_ = Stage::Open; else unexpected("\"(doSleep) Done sleeping.\"");
      return;
    case Stage::Open:
      if (line == kOpenOk) {
        stage_ = Stage::DiscId;
      } else if (std::find(kOpenRefused.begin(), kOpenRefused.end(), line) != kOpenRefused.end()) {
        setupEnd("the open of /dev/di was refused: " + std::string(line), line);
      } else {
        unexpected("the open's result");
      }
      return;
    case Stage::DiscId:
      if (isDiscIdError(line)) {
        setupErrorLines_.push_back(ref(line));
        stage_ = Stage::DiscIdFailed;
        return;
      }
      if (startsWith(line, "Iteration ") || line == kPassed || line == kFailed) break; // the stress loop's part
      unexpected("the disc-ID read's result or iteration 0");
      return;
    case Stage::DiscIdFailed:
      if (line == kIdFailed) {
        discIdFailed_ = true;
        Problem p;
        p.kind = ProblemKind::SetupFailure;
        p.detail = "the disc-ID read failed: " + setupErrorLines_.back().text;
        p.lines = setupErrorLines_;
        p.lines.push_back(ref(line));
        problems_.push_back(std::move(p));
        stage_ = Stage::IterationLine;
      } else {
        unexpected("\"Read Disk ID FAILED - exiting!!!\"");
      }
      return;
    default:
      break;
  }

  switch (stage_) {
    case Stage::DiscId:
    case Stage::IterationLine: {
      if (line == kPassed) {
        if (iteration_ == options_.iterations) {
          t_.passed = true;
          stage_ = Stage::AfterVerdict;
        } else {
          contradict(Contradiction::VerdictCause,
                     "the PASSED verdict after " + std::to_string(iteration_ - options_.firstIteration) +
                         (iteration_ - options_.firstIteration == 1 ? " iteration" : " iterations") + " (a passed run has " +
                         std::to_string(options_.iterations) + ")",
                     line);
        }
        return;
      }
      if (line == kFailed) {
        contradict(Contradiction::VerdictCause, "\"do_read_stress failed\" without a mismatching iteration before it", line);
        return;
      }
      if (!startsWith(line, "Iteration ")) {
        unexpected(iteration_ == options_.iterations ? "the verdict after the last iteration" : "an iteration line");
        return;
      }
      IterationLine it{};
      if (!parseIteration(line, it)) {
        contradict(Contradiction::Sequence, "a damaged iteration line", line);
        return;
      }
      if (it.number != iteration_ || iteration_ >= options_.iterations) {
        // A last line cut inside its numbers is the end of the capture, not a wrong number.
        const SectionRequest want = iteration_ < options_.iterations ? loopSection(iteration_) : SectionRequest{};
        if (last_ && iteration_ < options_.iterations && startsWith(iterationText(iteration_, want.size, want.offset), line)) {
          lastLineCut_ = true;
          return;
        }
        std::string detail = iteration_ == options_.iterations
                                 ? "iteration " + std::to_string(it.number) + " after iteration " + std::to_string(options_.iterations - 1) + ", the last one"
                                 : "iteration " + std::to_string(it.number) + " where iteration " +
                                       std::to_string(iteration_) + " comes next";
        contradict(Contradiction::IterationNumber, detail, line);
        return;
      }
      const SectionRequest want = loopSection(iteration_);
      if (it.size != want.size || it.offset != want.offset) {
        if (last_ && startsWith(iterationText(iteration_, want.size, want.offset), line)) {
          lastLineCut_ = true;
          return;
        }
        contradict(Contradiction::SectionDraw,
                   "iteration " + std::to_string(iteration_) + " reads " + std::to_string(it.size) +
                       " bytes from offset " + std::to_string(it.offset) + ", the loop draws " +
                       std::to_string(want.size) + " bytes from offset " + std::to_string(want.offset) +
                       " (another build of the tool, or a damaged log)",
                   line);
        return;
      }
      size_ = want.size;
      offset_ = want.offset;
      errorsThisIteration_ = 0;
      errorLines_.clear();
      iterationLines_.assign(1, ref(line));
      stage_ = Stage::ReadErrors;
      return;
    }
    case Stage::ReadErrors:
      if (isReadError(line)) {
        if (++errorsThisIteration_ > chunks(size_)) {
          contradict(Contradiction::Sequence,
                     "more read-error lines than iteration " + std::to_string(iteration_) + "'s " +
                         std::to_string(chunks(size_)) + " reads",
                     line);
          return;
        }
        ++t_.readErrorLines;
        if (errorLines_.size() < 64) errorLines_.push_back(ref(line));
      } else if (line == kRunning) {
        stage_ = Stage::Generating;
      } else {
        unexpected("a read-error line or \"Running RNG forward.\"");
      }
      return;
    case Stage::Generating:
      if (line == kGenerating) stage_ = Stage::DiskSum; else unexpected("\"Generating random sequence\"");
      return;
    case Stage::DiskSum:
      if (!parseDigest(line, kDiskSum, disk_)) {
        contradict(Contradiction::Sequence, startsWith(line, kDiskSum) ? "a damaged \"Disk MD5 Sum\" line (32 lower-case hex digits expected)" : "expected the \"Disk MD5 Sum\" line", line);
        return;
      }
      iterationLines_.push_back(ref(line));
      stage_ = Stage::RandSum;
      return;
    case Stage::RandSum: {
      if (!parseDigest(line, kRandSum, rand_)) {
        contradict(Contradiction::Sequence, startsWith(line, kRandSum) ? "a damaged \"Rand MD5 Sum\" line (32 lower-case hex digits expected)" : "expected the \"Rand MD5 Sum\" line", line);
        return;
      }
      iterationLines_.push_back(ref(line));
      Pending p{iteration_, offset_, size_, rand_, ref(line), tally()};
      pending_.push_back(std::move(p));
      pendingBytes_ += size_;
      stage_ = Stage::Compare;
      if (pendingBytes_ >= options_.batchBytes) verifyPending();
      return;
    }
    case Stage::Compare:
      if (line == kMatched) {
        if (disk_ != rand_) {
          contradict(Contradiction::Comparison, "\"Strings matched\" after unequal sums", line);
          return;
        }
        stage_ = Stage::PauseSleeping;
      } else if (line == kDiffer) {
        if (disk_ == rand_) {
          contradict(Contradiction::Comparison, "\"Strings differ\" after equal sums", line);
          return;
        }
        iterationLines_.push_back(ref(line));
        completeIteration(true);
        stage_ = Stage::FailedVerdict;
      } else {
        unexpected("\"Strings matched\" or \"Strings differ\"");
      }
      return;
    case Stage::PauseSleeping:
      if (line == kSleep2) stage_ = Stage::PauseDone; else unexpected("the pause's \"(doSleep) Sleeping for 2 seconds.\"");
      return;
    case Stage::PauseDone:
      if (line == kDoneSleeping) {
        completeIteration(false);
        ++iteration_;
        stage_ = Stage::IterationLine;
      } else {
        unexpected("\"(doSleep) Done sleeping.\"");
      }
      return;
    case Stage::FailedVerdict:
      if (line == kFailed) {
        t_.failedVerdict = true;
        stage_ = Stage::AfterVerdict;
      } else if (line == kPassed) {
        contradict(Contradiction::VerdictCause, "the PASSED verdict after a mismatch", line);
      } else {
        unexpected("\"do_read_stress failed\"");
      }
      return;
    case Stage::AfterVerdict: {
      std::int64_t status = 0;
      if (parseExit(line, status)) {
        t_.exitLine = true;
        t_.exitStatus = static_cast<std::int32_t>(status);
        stage_ = Stage::Ended;
      } else {
        unexpected("nothing of the tool after the verdict but \"exit(N) called\"");
      }
      return;
    }
    default:
      contradict(Contradiction::Sequence, "a line of the tool after the run ended", line);
      return;
  }
}

void Checker::verifyPending() {
  if (pending_.empty()) return;
  std::vector<SectionRequest> requests;
  requests.reserve(pending_.size());
  for (const Pending& p : pending_) requests.push_back({p.offset, p.size});
  const std::vector<Digest> digests = patternDigests(requests, options_.threads);
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (digests[i] == pending_[i].printed) continue;
    const Pending& p = pending_[i];
    // Everything read after this line no longer counts: the first contradiction ends the reading.
    restore(p.before);
    contradiction_ = Contradiction::RandSum;
    contradictionLine_ = p.line.number;
    verdictDetail_ = "iteration " + std::to_string(p.iteration) + "'s \"Rand MD5 Sum\" is " + hex(p.printed) +
                     ", the pattern section's digest is " + hex(digests[i]) +
                     ": the device computed the expected digest wrongly (a processor or memory fault on the "
                     "device, not a drive fault)";
    Problem problem;
    problem.kind = ProblemKind::Contradiction;
    problem.iteration = p.iteration;
    problem.discBegin = kPatternBase + p.offset;
    problem.discEnd = problem.discBegin + p.size;
    problem.detail = verdictDetail_;
    problem.lines.push_back(p.line);
    problems_.push_back(std::move(problem));
    break;
  }
  pending_.clear();
  pendingBytes_ = 0;
}

Results Checker::results() const {
  Results r;
  r.source = source_;
  r.lines = t_.lines;
  r.bytes = contradiction_ != Contradiction::None ? t_.bytes : bytes_;
  r.iterationsChecked = t_.iterationsChecked;
  r.iterationsMatched = t_.iterationsMatched;
  r.lastIteration = t_.lastIteration;
  r.failedIteration = t_.failedIteration;
  r.readErrorLines = t_.readErrorLines;
  r.sectionsWithReadErrors = t_.sectionsWithReadErrors;
  r.exitLine = t_.exitLine;
  r.exitStatus = t_.exitStatus;
  r.contradiction = contradiction_;
  r.contradictionLine = contradictionLine_;
  r.foreignLines = t_.foreignLines;
  r.foreignSamples = foreignSamples_;
  r.sections = sections_;
  r.problems = problems_;

  if (contradiction_ != Contradiction::None) {
    r.verdict = Verdict::Inconsistent;
    r.verdictText = "the log contradicts the pattern or itself at line " + std::to_string(contradictionLine_) + ": " +
                    verdictDetail_;
  } else if (finished_ && !anyToolLine_) {
    r.verdict = Verdict::InputError;
    r.verdictText = t_.lines == 0 ? "the log is empty"
                                  : "not a log of the read-stress tool: none of its " + std::to_string(t_.lines) +
                                        " lines is the tool's";
  } else if (t_.passed) {
    r.verdict = Verdict::Passed;
    r.verdictText = "a consistent log of a passed run: all " + std::to_string(options_.iterations - options_.firstIteration) +
                    " iterations matched";
  } else if (t_.failedVerdict) {
    r.verdict = Verdict::Failed;
    const Section& s = sections_.back();
    r.failedDiskSum = hex(disk_);
    r.failedRandSum = hex(rand_);
    r.verdictText = "a consistent log of a failed run: iteration " + std::to_string(s.iteration) + " failed, " +
                    discRangeText(kPatternBase + s.offset, kPatternBase + s.offset + s.size) +
                    (s.readErrors > 0 ? ", with " + std::to_string(s.readErrors) + " read-error line" +
                                            (s.readErrors == 1 ? "" : "s")
                                      : std::string(", no read-error line"));
  } else if (!setupFailure_.empty()) {
    r.verdict = Verdict::Failed;
    r.setupFailure = setupFailure_;
  } else if (finished_ && stage_ == Stage::Start && queueFailures_ > 0) {
    r.verdict = Verdict::Failed;
    r.setupFailure = "a message queue could not be created (\"Can't create reply queue - exit\")";
  } else if (finished_ && discIdFailed_ && stage_ == Stage::IterationLine && iteration_ == options_.firstIteration) {
    r.verdict = Verdict::Failed;
    r.setupFailure = "the disc-ID read failed (" + setupErrorLines_.back().text + ")";
  } else {
    r.verdict = Verdict::Incomplete;
    std::string where = stage_ <= Stage::DiscIdFailed ? std::string("in the set-up")
                        : t_.lastIteration < 0 ? std::string("before iteration 0 was complete")
                                               : "after iteration " + std::to_string(t_.lastIteration) + " (the last whole one)";
    if (t_.failedIteration >= 0) where = "after iteration " + std::to_string(t_.failedIteration) + " failed, without its verdict line";
    r.verdictText = std::string(finished_ ? "a consistent but incomplete log: it ends before a verdict, "
                                          : "consistent so far, no verdict yet: ") +
                    where + (lastLineCut_ ? "; the last line is cut short" : "");
    Problem p;
    p.kind = ProblemKind::Truncated;
    p.iteration = t_.lastIteration;
    p.detail = r.verdictText;
    if (r.lines > 0) p.lines.push_back(LineRef{r.lines, {}});
    r.problems.push_back(std::move(p));
  }
  if (!r.setupFailure.empty()) r.verdictText = "a consistent log of a failed run: the set-up failed, " + r.setupFailure;
  return r;
}

Results checkText(const std::string& text, const std::string& source, CheckerOptions options) {
  Checker checker(source, options);
  checker.feed(text.data(), text.size());
  checker.finish();
  return checker.results();
}

} // namespace report
