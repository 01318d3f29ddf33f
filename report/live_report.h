// report/live_report.h - the reports of a run in progress, fed by its console text as it comes out
// (varn-sim's --json and --html), checked by the same code as varn-log's.
#ifndef REPORT_LIVE_REPORT_H
#define REPORT_LIVE_REPORT_H

#include <string>

#include "report/check_context.h" // CheckContext, LogDigest: the run's facts in the JSON report
#include "report/checker.h"

namespace report {

class LiveReport {
 public:
  // context: the program, its command line and start; the console text's size and digest and the
  // end are filled in here.
  LiveReport(std::string source, std::string jsonPath, std::string htmlPath, CheckerOptions options = {},
             CheckContext context = {});

  bool wanted() const { return !json_.empty() || !html_.empty(); }
  // Console text in whatever batches it arrives.
  void feed(const std::string& text) {
    checker_.feed(text.data(), text.size());
    digest_.update(text.data(), text.size());
  }
  // The run is over (`interrupted`: a stop signal ended it): checks what remains and writes the
  // reports. False, with one message per report in error, when a report could not be written.
  bool finish(std::string& error, bool interrupted = false);

 private:
  Checker checker_;
  std::string json_, html_;
  CheckContext context_;
  LogDigest digest_;
};

} // namespace report

#endif // REPORT_LIVE_REPORT_H
