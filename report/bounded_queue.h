// report/bounded_queue.h - a queue between one producing and one consuming thread that holds a few
// items at most: the producer waits while it is full, the consumer while it is empty. The producer
// says when it has ended; the consumer can close it (it wants no more: the producer's next push
// fails, and what is queued can still be taken).
#ifndef REPORT_BOUNDED_QUEUE_H
#define REPORT_BOUNDED_QUEUE_H

#include <condition_variable>
#include <cstddef> // size_t
#include <deque>
#include <mutex>

namespace report {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  // False once the queue is closed (the item is not queued).
  bool push(T item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return items_.size() < capacity_ || closed_; });
    if (closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  // The next item; false when none is left and none will come (ended or closed).
  bool pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !items_.empty() || ended_ || closed_; });
    if (items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return true;
  }
  // The producer: nothing more will come.
  void end() { set(ended_); }
  // The consumer: nothing more is wanted.
  void close() { set(closed_); }
  bool closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  void set(bool& flag) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flag = true;
    }
    changed_.notify_all();
  }

  const std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<T> items_;
  bool ended_ = false, closed_ = false;
};

} // namespace report

#endif // REPORT_BOUNDED_QUEUE_H
