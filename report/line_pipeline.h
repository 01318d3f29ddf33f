// report/line_pipeline.h - a capture's lines split and shaped on a second thread: the bytes fed are
// handed to a thread that runs the capture reader over them (line ends, noise, prefixes, stamps),
// and its lines come back in order, in batches, to be checked on the feeding thread. A long capture
// is then checked in about the time of the slower half rather than the sum of both.
#ifndef REPORT_LINE_PIPELINE_H
#define REPORT_LINE_PIPELINE_H

#include <condition_variable>
#include <cstddef> // size_t
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "report/bounded_queue.h"  // BoundedQueue
#include "report/capture_reader.h" // CaptureReader
#include "report/line_reader.h"    // RawLine

namespace report {

class LinePipeline {
 public:
  // Pieces queued for the thread before feed() waits for it: a bound on the memory held.
  static constexpr std::size_t kQueuedPieces = 4;

  // The reader is the thread's from the first feed() to the next sync(), and the caller's between.
  explicit LinePipeline(CaptureReader& reader);
  ~LinePipeline();
  LinePipeline(const LinePipeline&) = delete;
  LinePipeline& operator=(const LinePipeline&) = delete;

  // Queues a copy of the bytes, then hands take(const RawLine&) every line shaped so far, in order.
  template <class Take>
  void feed(const char* data, std::size_t n, Take&& take) {
    put(std::vector<char>(data, data + n));
    drain(take, false);
  }
  // The same, the bytes handed over.
  template <class Take>
  void feed(std::vector<char>&& bytes, Take&& take) {
    put(std::move(bytes));
    drain(take, false);
  }
  // Hands take() every line of the bytes fed so far; the reader is idle when it returns.
  template <class Take>
  void sync(Take&& take) {
    drain(take, true);
  }

 private:
  // The lines the thread shaped from one piece: their texts one after the other in `text`.
  struct Batch {
    std::string text;
    std::vector<RawLine> lines; // text empty: its place is `at` and `length`
    std::vector<std::size_t> at, length;
  };

  void put(std::vector<char> piece);
  // The next batch; with `wait`, waits for the pieces still being shaped. False when none is left.
  bool next(Batch& out, bool wait);
  void run();

  template <class Take>
  void drain(Take& take, bool wait) {
    Batch b;
    while (next(b, wait)) {
      const std::string_view text = b.text;
      for (std::size_t i = 0; i < b.lines.size(); ++i) {
        RawLine line = b.lines[i];
        line.text = text.substr(b.at[i], b.length[i]);
        take(line);
      }
    }
  }

  CaptureReader& reader_;
  BoundedQueue<std::vector<char>> pieces_{kQueuedPieces};
  std::mutex mutex_; // for the batches, the counts and the error
  std::condition_variable changed_;
  std::deque<Batch> batches_;
  std::uint64_t fed_ = 0, shaped_ = 0; // pieces put, and pieces whose batch is queued
  std::exception_ptr error_; // what the thread threw, raised again on the feeding thread
  std::thread thread_;
};

} // namespace report

#endif // REPORT_LINE_PIPELINE_H
