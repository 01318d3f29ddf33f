// report/checker.cpp - the log checker: the lines of a console log (report/line_reader.h), each line
// of the tool in its stage (report/grammar.h), judged against the pattern: every section and digest
// re-derived, read errors counted, the verdict found.
#include "report/checker.h"

#include "report/pattern_table.h" // PatternTable

#include <cstdio>

namespace report {

namespace {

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

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

std::string plural(std::uint64_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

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
  bytes_ += n;
  if (finished_) return;
  reader_.feed(data, n, [this](const RawLine& line) { takeLine(line); });
}

void Checker::finish() {
  if (finished_) return;
  reader_.finish([this](const RawLine& line) { takeLine(line); });
  if (contradiction_ == Contradiction::None) t_.bytes = bytes_;
  finished_ = true;
  verifyPending();
}

LineRef Checker::ref(std::string_view line) const { return LineRef{t_.lines, shownText(line)}; }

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

void Checker::takeLine(const RawLine& raw) {
  if (contradiction_ != Contradiction::None) return;
  t_.lines = raw.number;
  lineTimed_ = raw.timed;
  lineSeconds_ = raw.seconds;
  std::string_view line = raw.text;
  // A line of the tool printed without its line end (the disc-ID failure): whatever the tool prints
  // next (should the thread survive) continues the same console line.
  const ToolLineRow& idFailed = rowOf(ToolLine::IdFailed);
  if (startsWith(line, idFailed.text) && line.size() > idFailed.text.size()) {
    last_ = false;
    toolLine(idFailed, idFailed.text);
    if (contradiction_ != Contradiction::None) return;
    line.remove_prefix(idFailed.text.size());
  }
  last_ = raw.last;
  const ToolLineRow* row = toolLineOf(line);
  if (row == nullptr) {
    // A last line cut short inside one of the tool's lines is the end of an incomplete capture.
    if (raw.last && startsAToolLine(line)) {
      lastLineCut_ = true;
      anyToolLine_ = true;
    } else {
      foreign(line);
    }
  } else if (raw.cut) {
    char what[96];
    std::snprintf(what, sizeof what, "a line of the tool runs on for more than %zu bytes (damaged)", kLineLimit);
    contradict(Contradiction::Sequence, what, line);
  } else {
    anyToolLine_ = true;
    toolLine(*row, line);
  }
  if (contradiction_ == Contradiction::None) t_.bytes = raw.endByte;
}

void Checker::foreign(std::string_view line) {
  ++t_.foreignLines;
  if (foreignSamples_.size() < kForeignSamples) foreignSamples_.push_back(ref(line));
}

void Checker::toolLine(const ToolLineRow& row, std::string_view line) {
  const GrammarStep step = readToolLine(stage_, row, line);
  if (!step.accepted) {
    const bool verdictDue = iteration_ == options_.iterations;
    contradict(Contradiction::Sequence, step.contradiction.empty() ? unexpectedLine(stage_, verdictDue) : step.contradiction,
               line);
    return;
  }
  if (!judge(step.event, step.fields, line)) return;
  stage_ = step.next;
  if (lineTimed_) timing_.line(row.id, section_, lineSeconds_);
}

bool Checker::judge(Event event, const ToolLineFields& fields, std::string_view line) {
  switch (event) {
    case Event::None: return true;
    case Event::QueueFailure: return queueFailure(line);
    case Event::OpenRefused: setupEnd("the open of /dev/di was refused: " + std::string(line), line); return true;
    case Event::DiscIdError: setupErrorLines_.push_back(ref(line)); return true;
    case Event::DiscIdFailed: discIdFailed(line); return true;
    case Event::IterationStarts: return iterationStarts(fields, line);
    case Event::ReadError: return readError(line);
    case Event::DiskSum:
      disk_ = fields.digest;
      iterationLines_.push_back(ref(line));
      return true;
    case Event::RandSum:
      rand_ = fields.digest;
      randSum(line);
      return true;
    case Event::Matched: return compared(true, line);
    case Event::Differ: return compared(false, line);
    case Event::IterationDone:
      completeIteration(false);
      ++iteration_;
      return true;
    case Event::Passed: return passed(line);
    case Event::FailedWithoutCause:
      contradict(Contradiction::VerdictCause, "\"do_read_stress failed\" without a mismatching iteration before it", line);
      return false;
    case Event::FailedVerdict: t_.failedVerdict = true; return true;
    case Event::PassedAfterMismatch:
      contradict(Contradiction::VerdictCause, "the PASSED verdict after a mismatch", line);
      return false;
    case Event::Exit: t_.exitLine = true; t_.exitStatus = static_cast<std::int32_t>(fields.number); return true;
  }
  return false;
}

bool Checker::queueFailure(std::string_view line) {
  // Each of the two queues can fail once; a third failure line is not the tool's order.
  if (queueFailures_ >= 2) {
    contradict(Contradiction::Sequence, unexpectedLine(stage_, false), line);
    return false;
  }
  ++queueFailures_;
  Problem p;
  p.kind = ProblemKind::SetupFailure;
  p.detail = "a message queue could not be created";
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
  return true;
}

void Checker::discIdFailed(std::string_view line) {
  discIdFailed_ = true;
  Problem p;
  p.kind = ProblemKind::SetupFailure;
  p.detail = "the disc-ID read failed: " + setupErrorLines_.back().text;
  p.lines = setupErrorLines_;
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
}

bool Checker::iterationStarts(const ToolLineFields& it, std::string_view line) {
  const bool more = iteration_ < options_.iterations;
  const sim::Section want = !more                          ? sim::Section{}
                            : options_.table != nullptr ? options_.table->section(iteration_)
                                                        : sim::sectionOf(iteration_);
  // A last line cut inside its numbers is the end of the capture, not a wrong number or draw.
  const bool cutShort = last_ && more && startsWith(iterationText(iteration_, want.size, want.offset), line);
  if (it.number != iteration_ || !more) {
    if (cutShort) {
      lastLineCut_ = true;
      return false;
    }
    const std::string number = std::to_string(it.number);
    contradict(Contradiction::IterationNumber,
               more ? "iteration " + number + " where iteration " + std::to_string(iteration_) + " comes next"
                    : "iteration " + number + " after iteration " + std::to_string(options_.iterations - 1) + ", the last one",
               line);
    return false;
  }
  if (it.size != want.size || it.offset != want.offset) {
    if (cutShort) {
      lastLineCut_ = true;
      return false;
    }
    contradict(Contradiction::SectionDraw,
               "iteration " + std::to_string(iteration_) + " reads " + std::to_string(it.size) + " bytes from offset " +
                   std::to_string(it.offset) + ", the loop draws " + std::to_string(want.size) + " bytes from offset " +
                   std::to_string(want.offset) + " (another build of the tool, or a damaged log)",
               line);
    return false;
  }
  section_ = want;
  errorsThisIteration_ = 0;
  errorLines_.clear();
  iterationLines_.assign(1, ref(line));
  return true;
}

bool Checker::readError(std::string_view line) {
  if (++errorsThisIteration_ > section_.chunks()) {
    contradict(Contradiction::Sequence,
               "more read-error lines than iteration " + std::to_string(iteration_) + "'s " +
                   std::to_string(section_.chunks()) + " reads",
               line);
    return false;
  }
  ++t_.readErrorLines;
  if (errorLines_.size() < 64) errorLines_.push_back(ref(line));
  return true;
}

void Checker::randSum(std::string_view line) {
  iterationLines_.push_back(ref(line));
  pending_.push_back(Pending{section_, rand_, ref(line), tally()});
  pendingBytes_ += section_.size;
  if (pendingBytes_ >= options_.batchBytes) verifyPending();
}

bool Checker::compared(bool matched, std::string_view line) {
  if (matched != (disk_ == rand_)) {
    contradict(Contradiction::Comparison, matched ? "\"Strings matched\" after unequal sums" : "\"Strings differ\" after equal sums",
               line);
    return false;
  }
  if (!matched) {
    iterationLines_.push_back(ref(line));
    completeIteration(true);
  }
  return true;
}

bool Checker::passed(std::string_view line) {
  if (iteration_ == options_.iterations) {
    t_.passed = true;
    return true;
  }
  const std::uint32_t done = iteration_ - options_.firstIteration;
  contradict(Contradiction::VerdictCause,
             "the PASSED verdict after " + std::to_string(done) + (done == 1 ? " iteration" : " iterations") +
                 " (a passed run has " + std::to_string(options_.iterations) + ")",
             line);
  return false;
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
  const bool inLoop = inIteration(stage_);
  if (inLoop || kind == Contradiction::SectionDraw || kind == Contradiction::IterationNumber) p.iteration = iteration_;
  if (inLoop) {
    p.discBegin = section_.discBegin();
    p.discEnd = section_.discEnd();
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
}

void Checker::completeIteration(bool failed) {
  sections_.push_back(Section{section_, errorsThisIteration_, failed});
  ++t_.iterationsChecked;
  t_.lastIteration = iteration_;
  const std::uint64_t begin = section_.discBegin(), end = section_.discEnd();
  if (errorsThisIteration_ > 0) {
    ++t_.sectionsWithReadErrors;
    Problem p;
    p.kind = ProblemKind::ReadErrors;
    p.iteration = iteration_;
    p.discBegin = begin;
    p.discEnd = end;
    p.detail = plural(errorsThisIteration_, " read-error line", " read-error lines") + " in iteration " +
               std::to_string(iteration_) + "'s " + std::to_string(section_.chunks()) + " reads";
    p.lines = errorLines_;
    problems_.push_back(std::move(p));
  }
  if (!failed) {
    ++t_.iterationsMatched;
    return;
  }
  t_.failedIteration = iteration_;
  Problem p;
  p.kind = ProblemKind::Mismatch;
  p.iteration = iteration_;
  p.discBegin = begin;
  p.discEnd = end;
  p.detail = "iteration " + std::to_string(iteration_) + " failed: disc digest " + hex(disk_) + ", expected " + hex(rand_) +
             ", " + discRangeText(begin, end);
  p.lines = iterationLines_;
  problems_.push_back(std::move(p));
}

void Checker::verifyPending() {
  if (pending_.empty()) return;
  std::vector<Digest> digests;
  digests.reserve(pending_.size());
  if (options_.table != nullptr) {
    for (const Pending& p : pending_) digests.push_back(options_.table->digest(p.section.iteration));
  } else {
    std::vector<sim::Section> sections;
    sections.reserve(pending_.size());
    for (const Pending& p : pending_) sections.push_back(p.section);
    digests = patternDigests(sections, options_.threads);
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    if (digests[i] == pending_[i].printed) continue;
    const Pending& p = pending_[i];
    // Everything read after this line no longer counts: the first contradiction ends the reading.
    restore(p.before);
    contradiction_ = Contradiction::RandSum;
    contradictionLine_ = p.line.number;
    verdictDetail_ = "iteration " + std::to_string(p.section.iteration) + "'s \"Rand MD5 Sum\" is " + hex(p.printed) +
                     ", the pattern section's digest is " + hex(digests[i]) +
                     ": the device computed the expected digest wrongly (a processor or memory fault on the "
                     "device, not a drive fault)";
    Problem problem;
    problem.kind = ProblemKind::Contradiction;
    problem.iteration = p.section.iteration;
    problem.discBegin = p.section.discBegin();
    problem.discEnd = p.section.discEnd();
    problem.detail = verdictDetail_;
    problem.lines.push_back(p.line);
    problems_.push_back(std::move(problem));
    break;
  }
  pending_.clear();
  pendingBytes_ = 0;
}

std::string Checker::incompleteText() const {
  std::string where = stage_ <= Stage::DiscIdFailed ? std::string("in the set-up")
                      : t_.lastIteration < 0       ? std::string("before iteration 0 was complete")
                                                   : "after iteration " + std::to_string(t_.lastIteration) + " (the last whole one)";
  if (t_.failedIteration >= 0) where = "after iteration " + std::to_string(t_.failedIteration) + " failed, without its verdict line";
  return std::string(finished_ ? "a consistent but incomplete log: it ends before a verdict, "
                               : "consistent so far, no verdict yet: ") +
         where + (lastLineCut_ ? "; the last line is cut short" : "");
}

void Checker::failedVerdictText(Results& r) const {
  const Section& s = sections_.back();
  r.failedDiskSum = hex(disk_);
  r.failedRandSum = hex(rand_);
  r.verdictText = "a consistent log of a failed run: iteration " + std::to_string(s.iteration) + " failed, " +
                  discRangeText(s.discBegin(), s.discEnd()) +
                  (s.readErrors > 0 ? ", with " + plural(s.readErrors, " read-error line", " read-error lines")
                                    : std::string(", no read-error line"));
}

Results Checker::results() const {
  Results r;
  r.source = source_;
  r.patternSource = options_.table != nullptr ? PatternSource::Table : PatternSource::Rederived;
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
  if (timing_.any()) r.timing = timing_.analyse();

  if (contradiction_ != Contradiction::None) {
    r.verdict = Verdict::Inconsistent;
    r.verdictText = "the log contradicts the pattern or itself at line " + std::to_string(contradictionLine_) + ": " + verdictDetail_;
  } else if (finished_ && !anyToolLine_) {
    r.verdict = Verdict::InputError;
    r.verdictText = t_.lines == 0 ? "the log is empty"
                                  : "not a log of the read-stress tool: none of its " + std::to_string(t_.lines) + " lines is the tool's";
  } else if (t_.passed) {
    r.verdict = Verdict::Passed;
    r.verdictText = "a consistent log of a passed run: all " + std::to_string(options_.iterations - options_.firstIteration) +
                    " iterations matched";
  } else if (t_.failedVerdict) {
    r.verdict = Verdict::Failed;
    failedVerdictText(r);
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
    r.verdictText = incompleteText();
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

Verdict verdictOf(std::string_view consoleText, const CheckerOptions& options) {
  Checker checker("-", options);
  checker.feed(consoleText.data(), consoleText.size());
  checker.finish();
  return checker.results().verdict;
}

} // namespace report
