// report/checker.cpp - the log checker: the lines of a console log (report/line_reader.h), each line
// of the tool in its stage (report/grammar.h), judged against the pattern: every section and digest
// re-derived, read errors counted, the verdict found.
#include "report/checker.h"

#include "report/explain.h"       // explainSection: the failed section's mechanism
#include "report/pattern_table.h" // PatternTable

#include <cstdio>
#include <iterator> // size

namespace report {

namespace {

// Judges a console log line by line and settles on a verdict. Checker numbers the lines, splits
// the log into runs at each start line, and hands every line to the current RunChecker. That moves
// through the grammar's stages: takeLine sorts a line, toolLine matches it to the stage, judge
// acts on its event. Printed Rand sums are queued and verified in batches, so a contradiction may
// be found late and counters rolled back. The first contradiction ends a run's checking. Feed,
// then finish or interrupt; results can be asked at any time.
std::string hex(const Digest& d) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : d) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Writes the line expected for a section, so that a last line cut short can be recognised as the
// beginning of it.
std::string iterationText(std::uint32_t i, std::uint32_t size, std::uint32_t offset) {
  char text[96];
  std::snprintf(text, sizeof text, "Iteration %u: Reading %u bytes from offset %u", i, size, offset);
  return text;
}

// substr stops at the end of s, so a text shorter than p compares unequal and is not read past its
// end.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Adds no space, so callers pass it with the word: " line" and " lines".
std::string plural(std::uint64_t n, const char* one, const char* many) { return std::to_string(n) + (n == 1 ? one : many); }

// Hex digits in which two printed sums differ: a damaged serial line changes one or two, a wrong
// computation about all 32.
int digitsApart(const Digest& a, const Digest& b) {
  int n = 0;
  // Each byte holds two digits, compared by half. 0x3a against 0x3b counts 1, and 0x3a against
  // 0xcb counts 2.
  for (std::size_t i = 0; i < a.size(); ++i) n += ((a[i] ^ b[i]) >> 4 != 0) + ((a[i] ^ b[i]) & 15 ? 1 : 0);
  return n;
}
// Sums at most this many digits apart are put down to the capture. It changes the explanation
// given, not the outcome: unequal sums stay a contradiction either way.
constexpr int kCaptureDamageDigits = 2;

std::string captureDamage(int digits) {
  return "they differ in only " + plural(digits, " digit", " digits") +
         ", so the line was most likely damaged in the capture (a wrong computation changes about all 32)";
}

} // namespace

// end is one past the last byte, and the text names the last byte itself: 0x1000 and 0x1800 give
// "0x1000 to 0x17FF (2048 bytes)". The empty case is taken first, so end - 1 cannot wrap below
// zero.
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

// iteration_ is the number due next. lateStart allows the run to begin at an iteration line, as in
// a capture switched on while the tool was already going.
RunChecker::RunChecker(CheckerOptions options, bool lateStart)
    : options_(options), iteration_(options.firstIteration), mayStartLate_(lateStart) {}

void RunChecker::finish(RunEnd end) {
  // A second call changes nothing, so the first end given is the one that is reported.
  if (finished_) return;
  // A damaged line the log ends with: taken as the one line of the stage it can have been (a line
  // only counted as foreign so far, only when that is the verdict line), or, for the comparison
  // line, as the one the two sums imply, so that a failure is not hidden by the damage.
  if (damage_.open && contradiction_ == Contradiction::None) {
    const Transition* take = nullptr;
    // With several readings possible no single one can be picked here. Text counted as foreign is
    // promoted only to a verdict line; otherwise stray text at the end of a log would pass for a
    // line of the tool.
    if (damage_.count == 1 && (!damage_.foreign || damage_.as[0]->event == Event::Passed ||
                               damage_.as[0]->event == Event::FailedVerdict)) {
      take = damage_.as[0];
    } else if (stage_ == Stage::Compare && diskKnown_ && randKnown_) {
      // Equal sums mean "Strings matched" was due, unequal ones "Strings differ". Of the candidate
      // readings, the one that agrees is taken.
      const Event implied = disk_ == rand_ ? Event::Matched : Event::Differ;
      for (std::size_t i = 0; i < damage_.count; ++i) {
        if (damage_.as[i]->event == implied) take = damage_.as[i];
      }
    }
    if (take != nullptr) {
      takeDamaged(*take);
    } else if (!damage_.foreign) {
      // The line is surely the tool's but has no single reading, so it is listed as decisive. An
      // unresolved foreign line just stays in the foreign count.
      markUnverified(inIteration(stage_) ? std::int64_t{iteration_} : -1, damage_.line,
                     "a line of the tool that cannot be told from its damaged text", true);
    }
  }
  damage_.open = false;
  finished_ = true;
  end_ = end;
  // Comes last, because sums queued below the batch limit would otherwise never be checked. It may
  // still replace the outcome reached so far.
  verifyPending();
}

// Takes its number from t_.lines, so it must be called while that line is the current one.
LineRef RunChecker::ref(std::string_view line) const { return LineRef{t_.lines, shownText(line)}; }

// A snapshot is the counters and the lengths of four vectors, not their contents, which keeps it
// cheap enough to take for every queued sum.
RunChecker::Tally RunChecker::tally() const {
  Tally t = t_;
  t.sections = sections_.size();
  t.problems = problems_.size();
  t.foreignSamples = foreignSamples_.size();
  t.unverified = unverified_.size();
  return t;
}

// Cutting the vectors back to the stored lengths drops what was added since the snapshot. stage_
// and iteration_ are not rewound; the caller sets a contradiction right after, so no further line
// is judged by them.
void RunChecker::restore(const Tally& t) {
  t_ = t;
  sections_.resize(t.sections);
  problems_.resize(t.problems);
  foreignSamples_.resize(t.foreignSamples);
  unverified_.resize(t.unverified);
}

void RunChecker::takeLine(const RawLine& raw) {
  // Set even after a contradiction, so that the run's last line is known although its lines are no
  // longer checked.
  lastLineNumber_ = raw.number;
  if (contradiction_ != Contradiction::None) return;
  // Must come before any call of ref or contradict, which take the line number from here.
  t_.lines = raw.number;
  lineTimed_ = raw.timed;
  lineSeconds_ = raw.seconds;
  std::string_view line = raw.text;
  // A line of the tool printed without its line end (the disc-ID failure): whatever the tool prints
  // next (should the thread survive) continues the same console line.
  const ToolLineRow& idFailed = rowOf(ToolLine::IdFailed);
  if (startsWith(line, idFailed.text) && line.size() > idFailed.text.size()) {
    // More text follows on this line, so its first part must not be treated as the cut end of the
    // capture.
    last_ = false;
    anyToolLine_ = true;
    if (firstLineNumber_ == 0) firstLineNumber_ = raw.number;
    toolLine(idFailed, idFailed.text);
    if (contradiction_ != Contradiction::None) return;
    // The rest is then handled as a line of its own, under the same line number.
    line.remove_prefix(idFailed.text.size());
  }
  last_ = raw.last;
  const ToolLineRow* row = toolLineOf(line);
  if (row == nullptr) {
    // A last line cut short inside one of the tool's lines is the end of an incomplete capture.
    if (raw.last && startsAToolLine(line)) {
      // Counted as proof that the tool wrote the log, so a capture this short is incomplete and
      // not an input error.
      lastLineCut_ = true;
      anyToolLine_ = true;
    } else {
      foreign(line);
      // Foreign text may be a damaged line of the tool, so it is held until the next tool line
      // tells. While one damaged line is open, later foreign text does not replace it. Before a
      // possible late start no line is due, so nothing can be missing.
      if (!damage_.open && (stage_ != Stage::Start || !mayStartLate_)) noteDamage(line, true);
    }
  } else if (raw.cut) {
    char what[96];
    std::snprintf(what, sizeof what, "a line of the tool runs on for more than %zu bytes (damaged)", kLineLimit);
    // A line cut at the limit cannot be read whole, so it ends the checking although its beginning
    // is known.
    contradict(Contradiction::Sequence, what, line);
  } else {
    anyToolLine_ = true;
    // 0 means that no line of the tool has been seen. Checker::results leaves such runs out.
    if (firstLineNumber_ == 0) firstLineNumber_ = raw.number;
    if (!lateLine(*row, line)) toolLine(*row, line);
  }
  // Moves only past lines that did not contradict, so it ends before the line that did.
  if (contradiction_ == Contradiction::None) t_.bytes = raw.endByte;
}

// True means the line was skipped as part of a run whose beginning is not in the capture. Once
// mayStartLate_ is cleared it stays so, and every later line goes through the normal grammar.
bool RunChecker::lateLine(const ToolLineRow& row, std::string_view line) {
  if (!mayStartLate_) return false;
  // These show that the capture holds the run's beginning: a set-up line, or a damaged line that
  // this one explains as a set-up step.
  if (stage_ != Stage::Start || row.id == ToolLine::Starting || row.id == ToolLine::QueueFailed ||
      (damage_.open && resolution(row, line) != nullptr)) {
    mayStartLate_ = false;
    return false;
  }
  // The capture begins inside a run: its first whole iteration line (a number of the loop, whose
  // section the iteration's own line is then checked against) is where checking begins.
  ToolLineFields fields;
  // A number outside the loop's range cannot be a starting point, so such a line is skipped like
  // the others.
  if (row.id == ToolLine::Iteration && parseFields(row, line, fields) && fields.number >= options_.firstIteration &&
      fields.number < options_.iterations) {
    mayStartLate_ = false;
    begunLate_ = true;
    // Damage noted before this point belongs to the part that is not checked.
    damage_.open = false;
    stage_ = Stage::IterationLine;
    // The stage and number are set as if the earlier iterations had been read. Returning false
    // then sends this same line through toolLine, so for "Iteration 57" its size and offset are
    // checked against section 57.
    iteration_ = static_cast<std::uint32_t>(fields.number);
    beginsLine_ = t_.lines;
    return false;
  }
  ++skippedLines_;
  return true;
}

// Records what the line could have been in this stage and leaves the stage alone. False means it
// resembles none of the lines due.
bool RunChecker::noteDamage(std::string_view line, bool foreign) {
  Damage d;
  d.count = damagedAs(stage_, line, d.as, std::size(d.as));
  if (d.count == 0) return false;
  // Held to the array's size, so that the loops over damage_.as stay inside it.
  d.count = std::min(d.count, std::size(d.as));
  d.open = true;
  d.foreign = foreign;
  d.line = ref(line);
  damage_ = d;
  return true;
}

// A candidate fits if the stage it leads to accepts the line that came next. If a garbled line
// could have been the Disk sum and a Rand sum follows, the Disk sum reading is taken. The first
// fit wins.
const Transition* RunChecker::resolution(const ToolLineRow& row, std::string_view line) const {
  for (std::size_t i = 0; i < damage_.count; ++i) {
    if (readToolLine(damage_.as[i]->to, row, line).accepted) return damage_.as[i];
  }
  return nullptr;
}

void RunChecker::markUnverified(std::int64_t iteration, const LineRef& line, std::string claim, bool decisive) {
  // The list is bounded: entries past kUnverifiedKept are dropped, but checking goes on.
  if (unverified_.size() >= kUnverifiedKept) return;
  unverified_.push_back(Unverified{iteration, line, std::move(claim), decisive});
}

// The damaged line was the transition's line: the run moves on as if it had been read, and the
// claim it carried is listed as unverified. What the lines around it still show is judged.
void RunChecker::takeDamaged(const Transition& t) {
  // foreign() has already counted this line, so that is undone. Its sample is removed only if it
  // is the last one kept, as the list may have been full when the line came.
  if (damage_.foreign && t_.foreignLines > 0) {
    --t_.foreignLines;
    if (!foreignSamples_.empty() && foreignSamples_.back().number == damage_.line.number) foreignSamples_.pop_back();
  }
  const LineRef line = damage_.line;
  const std::string text = line.text;
  const std::int64_t here = std::int64_t{iteration_};
  switch (t.event) {
    case Event::IterationStarts: {
      // After the last iteration there is no further section to take, so an iteration line cannot
      // have stood here.
      if (iteration_ >= options_.iterations) {
        contradict(Contradiction::Sequence, "a damaged line of the tool where the verdict is due", text);
        return;
      }
      // The printed numbers are unreadable, so the section is taken from the loop. The read errors
      // and sums that follow are still checked against it.
      section_ = options_.table != nullptr ? options_.table->section(iteration_) : sim::sectionOf(iteration_);
      if (firstIterationSeen_ < 0) firstIterationSeen_ = here;
      errorsThisIteration_ = 0;
      errorLines_.clear();
      iterationLines_.assign(1, line);
      diskKnown_ = randKnown_ = true;
      markUnverified(here, line, "its iteration line", false);
      break;
    }
    case Event::ReadError:
      // One read error too many contradicts even when its line is damaged, and the stage then
      // stays where it was.
      if (!readError(text)) return;
      markUnverified(here, line, "a read-error line", false);
      break;
    case Event::DiskSum:
      // disk_ still holds an earlier value, so this flag keeps compared() from using it.
      diskKnown_ = false;
      iterationLines_.push_back(line);
      markUnverified(here, line, "its \"Disk MD5 Sum\"", false);
      break;
    case Event::RandSum:
      // Nothing is queued for verification, since there is no readable sum to compare with the
      // pattern.
      randKnown_ = false;
      iterationLines_.push_back(line);
      markUnverified(here, line, "its \"Rand MD5 Sum\"", false);
      break;
    case Event::Matched:
    case Event::Differ: {
      const bool matched = t.event == Event::Matched;
      // "Strings differ" is what fails a run, so damage to that line is decisive; damage to
      // "Strings matched" is not.
      markUnverified(here, line, matched ? "its \"Strings matched\"" : "its \"Strings differ\"", !matched);
      if (!compared(matched, text)) return;
      break;
    }
    case Event::IterationDone:
      markUnverified(here, line, "its pause line", false);
      // Runs before the increment because it records iteration_ as the iteration just finished.
      completeIteration(false);
      ++iteration_;
      break;
    case Event::Passed:
    case Event::FailedVerdict:
      verdictDamaged_ = true;
      markUnverified(-1, line, "the verdict line", true);
      // The fields are empty, which is enough here because neither verdict event reads them.
      if (!judge(t.event, ToolLineFields{}, text)) return;
      break;
    case Event::Exit:
      // The status on the line cannot be read, so exitStatus is left alone.
      t_.exitLine = true;
      markUnverified(-1, line, "the exit line", false);
      break;
    default:
      markUnverified(inIteration(stage_) ? here : -1, line, "a line of the run's order", false);
      if (!judge(t.event, ToolLineFields{}, text)) return;
      break;
  }
  // Reached only if the line was taken without a contradiction, so a refused line never moves the
  // stage.
  stage_ = t.to;
}

void RunChecker::foreign(std::string_view line) {
  ++t_.foreignLines;
  if (foreignSamples_.size() < kForeignSamples) foreignSamples_.push_back(ref(line));
}

void RunChecker::toolLine(const ToolLineRow& row, std::string_view line) {
  if (damage_.open) {
    // The line after a damaged one tells what it was: the line the stage expected (the run goes on
    // past it), or foreign text that happens to start like a line of the tool.
    damage_.open = false;
    // If the stage does not accept this line, the damaged one may have been the step between. If
    // it does accept it, nothing is missing and the damaged line was extra.
    if (!readToolLine(stage_, row, line).accepted) {
      if (const Transition* t = resolution(row, line)) {
        takeDamaged(*t);
        if (contradiction_ != Contradiction::None) return;
      }
    } else if (!damage_.foreign) {
      // It was not counted when it was read, because it began like a line of the tool. Damage
      // already marked foreign was counted then.
      ++t_.foreignLines;
      if (foreignSamples_.size() < kForeignSamples) foreignSamples_.push_back(damage_.line);
    }
  }
  // Read again, because takeDamaged may have moved the stage on.
  const GrammarStep step = readToolLine(stage_, row, line);
  if (!step.accepted) {
    // A line out of order is first held as possible damage, and the next tool line decides. It
    // contradicts at once only if it resembles nothing that was due. A last line that may be cut
    // skips this, so that contradict can treat it as the capture's end.
    if (!(last_ && mayBeCut(line)) && noteDamage(line, false)) return;
    const bool verdictDue = iteration_ == options_.iterations;
    contradict(Contradiction::Sequence, step.contradiction.empty() ? unexpectedLine(stage_, verdictDue) : step.contradiction,
               line);
    return;
  }
  if (!judge(step.event, step.fields, line)) return;
  stage_ = step.next;
  // Comes after judge, so an iteration line is timed with the section it has just set. Lines
  // without a time stamp are left out.
  if (lineTimed_) timing_.line(row.id, section_, lineSeconds_);
}

// False means the line was not taken, either as a contradiction or as the cut end of the log, and
// the caller then keeps the stage.
bool RunChecker::judge(Event event, const ToolLineFields& fields, std::string_view line) {
  switch (event) {
    case Event::None: return true;
    case Event::QueueFailure: return queueFailure(line);
    case Event::OpenRefused: setupEnd("the open of /dev/di was refused: " + std::string(line), line); return true;
    // Kept until the line that reports the failed disc-ID read, which quotes the last of these.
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
      // A full batch may be verified in here and set contradiction_. True is returned even so; the
      // run stops because takeLine looks at contradiction_ before the next line.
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

bool RunChecker::queueFailure(std::string_view line) {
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

void RunChecker::discIdFailed(std::string_view line) {
  discIdFailed_ = true;
  Problem p;
  p.kind = ProblemKind::SetupFailure;
  // Needs at least one disc-ID error line collected before, as back() on an empty vector is
  // undefined. The run is not ended here: results() counts this as the failure only if no
  // iteration follows.
  p.detail = "the disc-ID read failed: " + setupErrorLines_.back().text;
  p.lines = setupErrorLines_;
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
}

// Checks the number first, then size and offset, and changes the iteration's state only when all
// three hold.
bool RunChecker::iterationStarts(const ToolLineFields& it, std::string_view line) {
  const bool more = iteration_ < options_.iterations;
  // Past the last iteration an empty section stands in, so neither the table nor the loop is asked
  // for one that does not exist.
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
    // Suppose the line due ends in "offset 20480" and the log stops at "offset 204". The offset
    // read is 204, which is wrong, but the text is a beginning of the expected line, so the
    // capture is cut and nothing is contradicted.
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
  if (firstIterationSeen_ < 0) firstIterationSeen_ = it.number;
  // Both count as known until a damaged sum line says otherwise.
  diskKnown_ = randKnown_ = true;
  errorsThisIteration_ = 0;
  errorLines_.clear();
  // Starts the list anew with this line. If the iteration fails, the list becomes the evidence in
  // its Problem.
  iterationLines_.assign(1, ref(line));
  return true;
}

bool RunChecker::readError(std::string_view line) {
  // Each read of the section can fail once, so a section of 3 chunks allows 3 lines and the fourth
  // contradicts.
  if (++errorsThisIteration_ > section_.chunks()) {
    contradict(Contradiction::Sequence,
               "more read-error lines than iteration " + std::to_string(iteration_) + "'s " +
                   std::to_string(section_.chunks()) + " reads",
               line);
    return false;
  }
  ++t_.readErrorLines;
  // Only the first 64 lines are kept, while the counters go on.
  if (errorLines_.size() < 64) errorLines_.push_back(ref(line));
  return true;
}

void RunChecker::randSum(std::string_view line) {
  iterationLines_.push_back(ref(line));
  // The snapshot is taken now, so that if this sum proves wrong later, all that was read after it
  // can be dropped.
  pending_.push_back(Pending{section_, rand_, ref(line), tally()});
  pendingBytes_ += section_.size;
  // Sections are gathered up to batchBytes so that one call can digest many of them on several
  // threads.
  if (pendingBytes_ >= options_.batchBytes) verifyPending();
}

bool RunChecker::compared(bool matched, std::string_view line) {
  // A sum whose line was damaged leaves the comparison unchecked; "Strings differ" is still the
  // tool's own report of a failure.
  if (diskKnown_ && randKnown_ && matched != (disk_ == rand_)) {
    if (!matched) {
      // Equal sums leave no difference to explain, so no section is examined here.
      contradict(Contradiction::Comparison, "\"Strings differ\" after equal sums", line);
      return false;
    }
    const int digits = digitsApart(disk_, rand_);
    const std::string it = "iteration " + std::to_string(iteration_);
    // So small a difference points to the printed line and not to the data, so the section is not
    // examined.
    if (digits <= kCaptureDamageDigits) {
      contradict(Contradiction::Comparison,
                 "\"Strings matched\" after unequal sums in " + it + " (Disk MD5 Sum " + hex(disk_) + ", Rand MD5 Sum " + hex(rand_) +
                     "): " + captureDamage(digits),
                 line);
      return false;
    }
    contradict(Contradiction::Comparison,
               "\"Strings matched\" after unequal sums in " + it + ": Disk MD5 Sum " + hex(disk_) + ", Rand MD5 Sum " + hex(rand_) +
                   ": the device's compare missed a difference; the section is examined as a failed one",
               line);
    // The section is examined like any failed one, unless its disc digest is the pattern's (then
    // the Rand sum is the wrong one, which its own check reports).
    if (contradiction_ == Contradiction::Comparison && options_.explain && disk_ != patternDigest(section_.offset, section_.size)) {
      // contradict has just appended its Problem, so back() is that one.
      problems_.back().explanation = explainFailed();
    }
    return false;
  }
  // A matching iteration is completed later, by its pause line. A differing one is completed here,
  // as failed.
  if (!matched) {
    iterationLines_.push_back(ref(line));
    completeIteration(true);
  }
  return true;
}

bool RunChecker::passed(std::string_view line) {
  // iteration_ rises by one after each completed iteration, so it equals the total only when none
  // is left.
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

// Records the one contradiction that ends the run, both as state and as a Problem. Callers return
// right after it. It may also record nothing, when the line is just the cut end of the capture.
void RunChecker::contradict(Contradiction kind, std::string detail, std::string_view line) {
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
  // A wrong iteration line is judged before its iteration has begun, so those two kinds are named
  // to get the number as well.
  if (inLoop || kind == Contradiction::SectionDraw || kind == Contradiction::IterationNumber) p.iteration = iteration_;
  // The disc range is given only inside an iteration. A refused iteration line has not set
  // section_, which may still be that of the one before.
  if (inLoop) {
    p.discBegin = section_.discBegin();
    p.discEnd = section_.discEnd();
  }
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
}

void RunChecker::setupEnd(std::string text, std::string_view line) {
  // A text here is what makes results() report a failed set-up.
  setupFailure_ = std::move(text);
  Problem p;
  p.kind = ProblemKind::SetupFailure;
  p.detail = setupFailure_;
  p.lines = setupErrorLines_;
  p.lines.push_back(ref(line));
  problems_.push_back(std::move(p));
}

void RunChecker::completeIteration(bool failed) {
  sections_.push_back(Section{section_, errorsThisIteration_, failed});
  ++t_.iterationsChecked;
  t_.lastIteration = iteration_;
  const std::uint64_t begin = section_.discBegin(), end = section_.discEnd();
  // Also listed for an iteration that matched, since the drive reported trouble even though the
  // data came out right. For a failed one this entry stands before the mismatch.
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
  p.detail = "iteration " + std::to_string(iteration_) + " failed: disc digest " +
             (diskKnown_ ? hex(disk_) : std::string("unknown (its line is damaged)")) + ", expected " +
             (randKnown_ ? hex(rand_) : std::string("unknown (its line is damaged)")) + ", " + discRangeText(begin, end);
  p.lines = iterationLines_;
  if (options_.explain) p.explanation = explainFailed();
  problems_.push_back(std::move(p));
}

// Reads the state of the current iteration, so it must run before the next iteration line replaces
// section_ and the error count. The time it may take is bounded by the request's budgetSeconds.
Explanation RunChecker::explainFailed() const {
  ExplainRequest rq;
  rq.section = section_;
  rq.diskSum = disk_;
  rq.readErrors = errorsThisIteration_;
  rq.firstIteration = options_.firstIteration;
  rq.threads = options_.threads;
  rq.budgetSeconds = options_.explainSeconds;
  Explanation e = explainSection(rq);
  e.diskSum = hex(disk_);
  e.readErrors = errorsThisIteration_;
  e.firstIteration = options_.firstIteration;
  return e;
}

void RunChecker::verifyPending() {
  if (pending_.empty()) return;
  std::vector<Digest> digests;
  digests.reserve(pending_.size());
  if (options_.table != nullptr) {
    // The digests are put in the order of pending_, so that index i means the same sum in both.
    for (const Pending& p : pending_) digests.push_back(options_.table->digest(p.section.iteration));
  } else {
    std::vector<sim::Section> sections;
    sections.reserve(pending_.size());
    for (const Pending& p : pending_) sections.push_back(p.section);
    digests = patternDigests(sections, options_.threads);
  }
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    // The oldest sum is looked at first, so the earliest wrong line becomes the contradiction.
    if (digests[i] == pending_[i].printed) continue;
    const Pending& p = pending_[i];
    // Everything read after this line no longer counts: the first contradiction ends the reading.
    restore(p.before);
    // Replaces a contradiction found further down the log, since this line comes before it.
    // restore has already removed that one's Problem.
    contradiction_ = Contradiction::RandSum;
    contradictionLine_ = p.line.number;
    const int digits = digitsApart(p.printed, digests[i]);
    verdictDetail_ = "iteration " + std::to_string(p.section.iteration) + "'s \"Rand MD5 Sum\" is " + hex(p.printed) +
                     ", the pattern section's digest is " + hex(digests[i]) +
                     (digits <= kCaptureDamageDigits ? ": " + captureDamage(digits)
                                                     : std::string(": the device computed the expected digest wrongly (a processor or "
                                                                   "memory fault on the device, not a drive fault)"));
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
  // p refers into pending_, so the queue is emptied only after the Problem has been written.
  pending_.clear();
  pendingBytes_ = 0;
}

std::string RunChecker::incompleteText() const {
  // Compares stages by order, so it relies on the set-up stages being declared before those of the
  // loop. The two tests below replace this text when they know something more exact.
  std::string where = stage_ <= Stage::DiscIdFailed && !begunLate_ ? std::string("in the set-up")
                      : t_.lastIteration < 0
                          ? (begunLate_ ? "before iteration " + std::to_string(iteration_) + " was complete"
                                        : std::string("before iteration 0 was complete"))
                          : "after iteration " + std::to_string(t_.lastIteration) + " (the last whole one)";
  if (t_.failedIteration >= 0) where = "after iteration " + std::to_string(t_.failedIteration) + " failed, without its verdict line";
  // Lines were skipped but no iteration line ever gave a starting point, so no place in the run
  // can be named.
  if (!begunLate_ && skippedLines_ > 0) {
    where = "the capture begins inside a run and holds no whole iteration (" + plural(skippedLines_, " line", " lines") +
            " of the tool not checked)";
  }
  const std::string at = std::to_string(lastLineNumber_);
  // end_ means something only after finish; until then the text is that of a log still being read.
  switch (finished_ ? end_ : RunEnd::LogEnd) {
    case RunEnd::Restarted: return "the run ended without a verdict at line " + at + ", the tool started again: " + where;
    case RunEnd::Truncated: return "the run ended without a verdict at line " + at + ", the log was truncated: " + where;
    case RunEnd::Replaced:
      return "the run ended without a verdict at line " + at + ", a new file replaced the log: " + where;
    case RunEnd::Interrupted:
      return "interrupted: the check stopped at line " + at + ", before the log's end; consistent so far, " + where;
    default: break;
  }
  return std::string(finished_ ? "a consistent but incomplete log: it ends before a verdict, "
                               : "consistent so far, no verdict yet: ") +
         where + (lastLineCut_ ? "; the last line is cut short" : "");
}

void RunChecker::failedVerdictText(Results& r) const {
  // Relies on the failed iteration being the last one added to sections_, as
  // completeIteration(true) does.
  const Section& s = sections_.back();
  r.failedDiskSum = diskKnown_ ? hex(disk_) : std::string();
  r.failedRandSum = randKnown_ ? hex(rand_) : std::string();
  r.verdictText = "a consistent log of a failed run: iteration " + std::to_string(s.iteration) + " failed, " +
                  discRangeText(s.discBegin(), s.discEnd()) +
                  (s.readErrors > 0 ? ", with " + plural(s.readErrors, " read-error line", " read-error lines")
                                    : std::string(", no read-error line"));
}

// Builds a fresh answer from the state without changing it, so it can be asked while the log is
// still growing. The order of the tests below is the rule: a contradiction outweighs every verdict
// the tool printed.
Results RunChecker::results() const {
  Results r;
  r.patternSource = options_.table != nullptr ? PatternSource::Table : PatternSource::Rederived;
  r.lines = t_.lines;
  r.bytes = t_.bytes;
  r.checkedLines = contradiction_ != Contradiction::None ? contradictionLine_ : lastLineNumber_;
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
  } else if (finished_ && !anyToolLine_ && end_ != RunEnd::Interrupted) {
    // Applies only to a finished log. While reading goes on, or after an interruption, lines of
    // the tool might still have come.
    r.verdict = Verdict::InputError;
    r.verdictText = t_.lines == 0 ? "the log is empty"
                                  : "not a log of the read-stress tool: none of its " + std::to_string(t_.lines) + " lines is the tool's";
  } else if (t_.passed) {
    r.verdict = Verdict::Passed;
    // After a late start only the iterations seen are claimed: of 100 iterations, a capture
    // beginning at 40 gives "the 60 iterations from iteration 40 on".
    r.verdictText = begunLate_ ? "a consistent log of a passed run: the " +
                                     std::to_string(options_.iterations - static_cast<std::uint32_t>(firstIterationSeen_)) +
                                     " iterations from iteration " + std::to_string(firstIterationSeen_) +
                                     " on (where the capture begins) matched"
                               : "a consistent log of a passed run: all " +
                                     std::to_string(options_.iterations - options_.firstIteration) + " iterations matched";
  } else if (t_.failedVerdict) {
    r.verdict = Verdict::Failed;
    failedVerdictText(r);
  } else if (!setupFailure_.empty()) {
    r.verdict = Verdict::Failed;
    r.setupFailure = setupFailure_;
  } else if (finished_ && stage_ == Stage::Start && queueFailures_ > 0) {
    r.verdict = Verdict::Failed;
    // A queue failure counts as the end only if the run never left the start stage.
    r.setupFailure = "a message queue could not be created (\"Can't create reply queue - exit\")";
  } else if (finished_ && discIdFailed_ && stage_ == Stage::IterationLine && iteration_ == options_.firstIteration) {
    r.verdict = Verdict::Failed;
    // Counts only if the run stopped before its first iteration. If iterations follow, the tool
    // went on in spite of the failed disc-ID read.
    r.setupFailure = "the disc-ID read failed (" + setupErrorLines_.back().text + ")";
  } else {
    r.verdict = Verdict::Incomplete;
    r.verdictText = incompleteText();
    Problem p;
    p.kind = ProblemKind::Truncated;
    p.iteration = t_.lastIteration;
    p.detail = r.verdictText;
    if (r.lines > 0) p.lines.push_back(LineRef{r.lines, {}});
    // Added to the copy and not to problems_, so asking again does not pile up entries.
    r.problems.push_back(std::move(p));
  }
  if (!r.setupFailure.empty()) r.verdictText = "a consistent log of a failed run: the set-up failed, " + r.setupFailure;
  r.interrupted = finished_ && end_ == RunEnd::Interrupted;
  r.lateStart = begunLate_;
  r.captureBeginsIteration = begunLate_ ? firstIterationSeen_ : -1;
  r.captureBeginsLine = beginsLine_;
  r.skippedLines = skippedLines_;
  r.unverified = unverified_;
  // Damage inside the failed iteration touches what the failure rests on. It is marked here
  // because at the time the line was read the failure was not yet known.
  for (Unverified& u : r.unverified) {
    if (u.iteration >= 0 && u.iteration == t_.failedIteration) u.decisive = true;
  }
  for (const Unverified& u : r.unverified) {
    // Only the first decisive line is named, and only where the tool's own verdict stands.
    if (!u.decisive || (r.verdict != Verdict::Passed && r.verdict != Verdict::Failed)) continue;
    r.verdictText += "; the line that decides it is damaged (line " + std::to_string(u.line.number) + ", " + u.claim +
                     (u.iteration >= 0 ? " of iteration " + std::to_string(u.iteration) : std::string()) + ")";
    break;
  }
  // Comes last, because run() copies the verdict and its final text.
  r.runs.push_back(run(r));
  return r;
}

Run RunChecker::run(const Results& r) const {
  Run run;
  run.firstLine = firstLineNumber_;
  run.lastLine = lastLineNumber_;
  run.firstIteration = firstIterationSeen_;
  run.lastIteration = t_.lastIteration;
  run.failedIteration = t_.failedIteration;
  run.verdict = r.verdict;
  run.verdictText = r.verdictText;
  run.checkedLines = r.checkedLines;
  run.lateStart = begunLate_;
  const std::string at = std::to_string(lastLineNumber_);
  if (r.verdict == Verdict::Inconsistent) {
    run.end = RunEnd::Contradiction;
    run.endText = "contradicts itself at line " + std::to_string(contradictionLine_);
  } else if (r.verdict == Verdict::Passed || r.verdict == Verdict::Failed) {
    run.end = RunEnd::Verdict;
    run.endText = "ended in its verdict";
  } else {
    // Before finish there is no recorded end, so the log's end is assumed.
    run.end = finished_ ? end_ : RunEnd::LogEnd;
    switch (run.end) {
      case RunEnd::Restarted: run.endText = "ended without a verdict at line " + at + ", the tool started again"; break;
      case RunEnd::Truncated: run.endText = "ended without a verdict at line " + at + ", the log was truncated"; break;
      case RunEnd::Replaced: run.endText = "ended without a verdict at line " + at + ", a new file replaced the log"; break;
      case RunEnd::Interrupted: run.endText = "the check was interrupted at line " + at; break;
      default: run.endText = "ended without a verdict at line " + at + ", the log's end"; break;
    }
  }
  return run;
}

Checker::Checker(std::string source, CheckerOptions options)
    : source_(std::move(source)), options_(options), run_(options, true) {}

void Checker::feed(const char* data, std::size_t n) {
  // Bytes are counted even after the check has ended, so the size covers all that was fed.
  bytes_ += n;
  if (finished_) return;
  if (pipeline_) {
    pipeline_->feed(data, n, [this](const RawLine& line) { takeLine(line); });
    return;
  }
  reader_.feed(data, n, [this](const RawLine& line) { takeLine(line); });
}

void Checker::feed(std::vector<char>&& bytes) {
  if (!pipeline_ || finished_) {
    // The other overload counts the bytes, so they are not added here as well.
    feed(bytes.data(), bytes.size());
    return;
  }
  bytes_ += bytes.size();
  pipeline_->feed(std::move(bytes), [this](const RawLine& line) { takeLine(line); });
}

void Checker::pipeline() {
  if (!pipeline_ && !finished_) pipeline_ = std::make_unique<LinePipeline>(reader_);
}

void Checker::sync() {
  // Without a pipeline there is nothing to do. finish, interrupt and newCapture call this first,
  // so that the lines delivered still go to the run they belong to.
  if (pipeline_) pipeline_->sync([this](const RawLine& line) { takeLine(line); });
}

void Checker::takeLine(const RawLine& raw) {
  RawLine line = raw;
  // Keeps line numbers rising across captures, as each new reader starts its own count again.
  line.number += lineBase_;
  lines_ = line.number;
  // The tool's start line once a run has begun: the device was reset, and a new run begins. A
  // reset in the middle of a line leaves the start line at the end of the cut one: the cut part
  // ends the old run (as a last line cut short), the start line begins the new one.
  const std::string_view start = rowOf(ToolLine::Starting).text;
  const std::string_view text = raw.text;
  // Looks at the end of the line, not its start, and only once a run has begun. For "Iteration 12:
  // Rea" followed by the start text, the first part goes to the old run and the start text opens
  // the new one.
  if (!raw.cut && text.size() >= start.size() && text.substr(text.size() - start.size()) == start && run_.begun()) {
    if (text.size() > start.size()) {
      RawLine cut = line;
      cut.text = text.substr(0, text.size() - start.size());
      // Marked as a last line, so the old run sees a cut and not a contradiction.
      cut.last = true;
      run_.takeLine(cut);
    }
    closeRun(RunEnd::Restarted);
    // This run opens with its start line, so a late start is ruled out.
    run_ = RunChecker(options_, false);
    line.text = start;
  }
  run_.takeLine(line);
}

void Checker::closeRun(RunEnd end) {
  // Must come before results(), since finish settles open damage and verifies the queued sums.
  run_.finish(end);
  iterationsBefore_ += run_.iterationsRead();
  done_.push_back(run_.results());
}

void Checker::finish() {
  if (finished_) return;
  // The order matters: first the pipeline's lines, then the reader's unfinished last line, and
  // only then the end of the run, which accepts nothing after it.
  sync();
  pipeline_.reset();
  reader_.finish([this](const RawLine& line) { takeLine(line); });
  finished_ = true;
  run_.finish(RunEnd::LogEnd);
}

void Checker::interrupt() {
  if (finished_) return;
  sync();
  pipeline_.reset();
  // The reader is not finished here, so an incomplete last line is not judged: the log may hold
  // the rest of it.
  finished_ = true;
  interrupted_ = true;
  run_.finish(RunEnd::Interrupted);
}

void Checker::newCapture(RunEnd why) {
  if (finished_) return;
  sync();
  // Taken after sync, when lines_ holds the final number of the old capture. The first line of the
  // new one then gets the next number.
  lineBase_ = lines_;
  reader_ = CaptureReader{};
  closeRun(why);
  // A new capture may again begin inside a run, so a late start is allowed.
  run_ = RunChecker(options_, true);
}

Results Checker::results() const {
  std::vector<Results> all = done_;
  all.push_back(run_.results());
  // Runs that hold no line of the tool (a follow's new capture not yet written) are left out,
  // unless there is nothing else; their foreign lines still count.
  std::uint64_t foreignLines = 0;
  std::vector<LineRef> foreignSamples;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Added before a run can be left out, so the foreign lines of empty runs are in the total.
    foreignLines += all[i].foreignLines;
    for (const LineRef& l : all[i].foreignSamples) {
      if (foreignSamples.size() < kForeignSamples) foreignSamples.push_back(l);
    }
    if (all[i].runs.front().firstLine != 0) kept.push_back(i);
  }
  // Keeps the list from being empty, so that kept.size() - 1 below is a valid index.
  if (kept.empty()) kept.push_back(all.size() - 1);
  // The deciding run: the first that failed, else the first that contradicts itself, else the last.
  std::size_t deciding = kept.size() - 1;
  bool decided = false;
  // Failed is searched for through all runs before Inconsistent is tried, so a failure in run 3
  // outranks a contradiction in run 2.
  for (const Verdict v : {Verdict::Failed, Verdict::Inconsistent}) {
    for (std::size_t k = 0; k < kept.size() && !decided; ++k) {
      if (all[kept[k]].verdict == v) {
        // An index into kept, not into all, so it also fits the list of runs reported below.
        deciding = k;
        decided = true;
      }
    }
  }
  // Problems, sections and verdict stay those of the deciding run. The lines below replace what
  // concerns the whole log.
  Results r = all[kept[deciding]];
  r.source = source_;
  r.capture = reader_.facts();
  r.lines = lines_;
  r.bytes = bytes_;
  // Without a contradiction in the deciding run the log counts as checked to its last line.
  if (r.contradiction == Contradiction::None) r.checkedLines = lines_;
  r.interrupted = interrupted_;
  r.foreignLines = foreignLines;
  r.foreignSamples = foreignSamples;
  r.runs.clear();
  for (const std::size_t i : kept) r.runs.push_back(all[i].runs.front());
  r.decidingRun = deciding;
  if (kept.size() > 1) {
    r.verdictText = "run " + std::to_string(deciding + 1) + " of " + std::to_string(kept.size()) + ": " + r.verdictText;
  }
  // If no line of the tool was found, an unknown prefix in front of each line is a likely reason,
  // so a sample is shown to the user.
  if (r.verdict == Verdict::InputError && r.capture.toolLines == 0 && r.capture.seemsUnknownPrefix()) {
    r.verdictText += "; its lines seem to carry a prefix this checker does not know, as line " +
                     std::to_string(r.capture.unknownPrefix.line) + " starts: \"" + r.capture.unknownPrefix.text + "\"";
  }
  return r;
}

Results checkText(const std::string& text, const std::string& source, CheckerOptions options) {
  Checker checker(source, options);
  checker.feed(text.data(), text.size());
  checker.finish();
  return checker.results();
}

Verdict verdictOf(std::string_view consoleText, const CheckerOptions& given) {
  CheckerOptions options = given;
  options.explain = false; // the verdict alone: no failed section's mechanism is searched for
  Checker checker("-", options);
  checker.feed(consoleText.data(), consoleText.size());
  checker.finish();
  return checker.results().verdict;
}

} // namespace report
