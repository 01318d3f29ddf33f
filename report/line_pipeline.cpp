// report/line_pipeline.cpp - the shaping thread and its two queues.
#include "report/line_pipeline.h"

namespace report {

// Shapes pieces on a second thread: put() queues a piece, run() turns it into one batch, and
// next() returns the batches in order. The counts fed_ and shaped_, kept under mutex_, tell
// whether work is pending. Since thread_ is declared last, the members run() uses exist before it
// starts.
LinePipeline::LinePipeline(CaptureReader& reader) : reader_(reader), thread_([this] { run(); }) {}

LinePipeline::~LinePipeline() {
  pieces_.close(); // the thread shapes what is queued still, then ends
  thread_.join();
}

void LinePipeline::put(std::vector<char> piece) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (error_) std::rethrow_exception(error_);
    ++fed_;
  }
  if (pieces_.push(std::move(piece))) return;
  // Closed: the thread failed.
  std::lock_guard<std::mutex> lock(mutex_);
  std::rethrow_exception(error_);
}

bool LinePipeline::next(Batch& out, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Equal counts mean that nothing is still being shaped, so waiting longer would bring no batch.
  if (wait) changed_.wait(lock, [this] { return !batches_.empty() || shaped_ == fed_ || error_; });
  if (error_) std::rethrow_exception(error_);
  if (batches_.empty()) return false;
  out = std::move(batches_.front());
  batches_.pop_front();
  return true;
}

void LinePipeline::run() {
  std::vector<char> piece;
  while (pieces_.pop(piece)) {
    Batch batch;
    try {
      reader_.feed(piece.data(), piece.size(), [&batch](const RawLine& line) {
        batch.at.push_back(batch.text.size());
        batch.length.push_back(line.text.size());
        batch.text.append(line.text);
        RawLine kept = line;
        // Offsets are stored instead of views because batch.text may move as it grows.
        kept.text = {};
        batch.lines.push_back(kept);
      });
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
      }
      changed_.notify_all();
      // Closed only after error_ is set, so a put() whose push is refused has an exception to
      // rethrow.
      pieces_.close();
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::move(batch));
      ++shaped_;
    }
    changed_.notify_all();
  }
}

} // namespace report
