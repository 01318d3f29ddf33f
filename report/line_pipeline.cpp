// report/line_pipeline.cpp - the shaping thread and its two queues.
#include "report/line_pipeline.h"

namespace report {

LinePipeline::LinePipeline(CaptureReader& reader) : reader_(reader), thread_([this] { run(); }) {}

LinePipeline::~LinePipeline() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pieces_.clear(); // what was not shaped yet is not wanted any more
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LinePipeline::put(std::vector<char> piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return pieces_.size() < kQueuedPieces || error_; });
  if (error_) std::rethrow_exception(error_);
  pieces_.push_back(std::move(piece));
  ++fed_;
  lock.unlock();
  changed_.notify_all();
}

bool LinePipeline::next(Batch& out, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (wait) changed_.wait(lock, [this] { return !batches_.empty() || shaped_ == fed_ || error_; });
  if (error_) std::rethrow_exception(error_);
  if (batches_.empty()) return false;
  out = std::move(batches_.front());
  batches_.pop_front();
  return true;
}

void LinePipeline::run() {
  for (;;) {
    std::vector<char> piece;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !pieces_.empty() || stop_; });
      if (pieces_.empty()) return;
      piece = std::move(pieces_.front());
      pieces_.pop_front();
    }
    changed_.notify_all(); // room for the next piece
    Batch batch;
    try {
      reader_.feed(piece.data(), piece.size(), [&batch](const RawLine& line) {
        batch.at.push_back(batch.text.size());
        batch.length.push_back(line.text.size());
        batch.text.append(line.text);
        RawLine kept = line;
        kept.text = {};
        batch.lines.push_back(kept);
      });
    } catch (...) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = std::current_exception();
      }
      changed_.notify_all();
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
