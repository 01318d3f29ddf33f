// report/live_report.h - the reports of a run in progress, fed by its console text as it comes out
// (varn-sim's --json and --html), checked by the same code as varn-log's.
#ifndef REPORT_LIVE_REPORT_H
#define REPORT_LIVE_REPORT_H

#include <string>

#include "report/checker.h"

namespace report {

class LiveReport {
 public:
  LiveReport(std::string source, std::string jsonPath, std::string htmlPath, CheckerOptions options = {});

  bool wanted() const { return !json_.empty() || !html_.empty(); }
  // Console text in whatever batches it arrives.
  void feed(const std::string& text) { checker_.feed(text.data(), text.size()); }
  // The run is over: checks what remains and writes the reports. False, with one message per
  // report in error, when a report could not be written.
  bool finish(std::string& error);

 private:
  Checker checker_;
  std::string json_, html_;
};

} // namespace report

#endif // REPORT_LIVE_REPORT_H
