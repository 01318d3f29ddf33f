// tools/console_watch.cpp - watches the tool's console stream on its way out.
#include "tools/console_watch.h"

namespace tools {

// Hands each batch to out_, then joins characters into line_ across batches. At each '\n' the
// finished line is compared whole with the two verdict rows.
void ConsoleWatch::operator()(const std::string& batch) {
  if (batch.empty()) return;
  out_(batch);
  midLine_ = batch.back() != '\n';

  for (const char c : batch) {
    if (c != '\n') {
      if (line_.size() < kLongestMatched) {
        line_ += c;
      } else {
        // Marks the line so that its kept first 64 characters are not compared as if they were all
        // of it.
        lineTooLong_ = true;
      }
      continue;
    }
    if (!lineTooLong_) {
      if (line_ == report::rowOf(report::ToolLine::Passed).text) verdict_ = report::Verdict::Passed;
      if (line_ == report::rowOf(report::ToolLine::Failed).text) verdict_ = report::Verdict::Failed;
    }
    line_.clear();
    lineTooLong_ = false;
  }
}

} // namespace tools
