// tools/run_outcome.cpp - varn-sim's exit statuses and how a run's end is reported.
#include "tools/run_outcome.h"

#include "report/console_lines.h" // the verdict lines the statuses name

namespace tools {

namespace {

// Turns the way a run ended, together with the verdict found for it, into an exit status and a
// line of explanation. Both follow the same precedence: a Passed or Failed verdict settles the
// matter, and only without one does the kernel's end state count. The help text describes the same
// numbers in prose, so a change to a status has to be made there as well.
bool printed(report::Verdict v) { return v == report::Verdict::Passed || v == report::Verdict::Failed; }

} // namespace

int exitStatus(sim::RunEnd end, report::Verdict verdict) {
  // The verdict comes before the switch because a tool that printed one still ends in some way:
  // Passed with Exited gives 0, not 4.
  if (verdict == report::Verdict::Passed) return kExitPassed;
  if (verdict == report::Verdict::Failed) return kExitFailed;
  switch (end) {
    case sim::RunEnd::Stopped:
      return kExitStopped;
    case sim::RunEnd::Deadlock:
      return kExitDeadlock;
    case sim::RunEnd::Fault:
      return kExitRunnerFault;
    // These ends share one status; endReport is what tells them apart.
    case sim::RunEnd::Returned:
    case sim::RunEnd::DestroyedThread:
    case sim::RunEnd::Exited:
    case sim::RunEnd::Running:
      break;
  }
  return kExitEndedEarly;
}

std::string endReport(const sim::Kernel& kernel, report::Verdict verdict) {
  if (printed(verdict)) return {};
  // The colon belongs to the detail, so an empty message leaves just "deadlock" with nothing
  // dangling.
  const std::string detail = kernel.endMessage().empty() ? std::string() : ": " + kernel.endMessage();
  switch (kernel.end()) {
    case sim::RunEnd::Stopped:
      // An empty report therefore does not prove that a verdict was printed.
      return {};
    case sim::RunEnd::Deadlock:
      return "deadlock" + detail;
    case sim::RunEnd::Fault:
      return "the emulated image misbehaved" + detail;
    case sim::RunEnd::Returned:
      return "the tool's main returned " + std::to_string(kernel.mainResult()) + " without a verdict";
    case sim::RunEnd::DestroyedThread:
      return "the tool's thread was destroyed without a verdict";
    case sim::RunEnd::Exited:
      // A known halt place wins over the exit wording, so the exit status is quoted only when that
      // place is empty.
      if (!kernel.haltPlace().empty()) return "the tool halted " + kernel.haltPlace() + ", without a verdict";
      return "the tool halted in exit(" + std::to_string(kernel.exitStatus()) + ") without a verdict";
    case sim::RunEnd::Running:
      break;
  }
  return "the run ended without a verdict" + detail;
}

const char* exitStatusHelp() {
  // Built once, on the first call, and kept until the program ends, so the returned pointer stays
  // valid. The quoted verdicts come from report::rowOf and follow its wording.
  static const std::string help =
      "Exit status:\n"
      "  0  the tool printed \"" + std::string(report::rowOf(report::ToolLine::Passed).text) + "\"\n"
      "  1  the tool printed \"" + std::string(report::rowOf(report::ToolLine::Failed).text) + "\"\n"
      "  2  bad usage: an unknown option, a bad value or fault rule, an unusable disc or target image,\n"
      "     a --plan-out file that could not be written\n"
      "  3  stopped after the iterations asked for with --stop-after\n"
      "  4  the tool's thread ended without a verdict (destroyed, main returned, halted in exit\n"
      "     or in another branch to itself)\n"
      "  5  deadlock: the tool waited for a message that could never arrive\n"
      "  6  the emulated target image misbehaved (runner fault)\n"
      "  7  standard output could not be written, so the console text is incomplete\n"
      "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM (128 + the signal): the run ends at the\n"
      "     tool's next kernel call, its console text at its last whole line; the same signal again\n"
      "     ends the program at once\n"
      "A printed verdict decides the status even though the thread ends afterwards, unless its\n"
      "text could not be written (7).\n";
  return help.c_str();
}

} // namespace tools
