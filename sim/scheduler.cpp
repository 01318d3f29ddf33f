// sim/scheduler.cpp - the virtual clock and the pending-event queue.
#include "sim/scheduler.h"

#include <time.h> // nanosleep


namespace sim {

void VirtualClock::advanceTo(std::uint64_t timeUs) {
  if (timeUs <= nowUs_) return;
  if (realtime_) {
    // A signal the program handles (a stop signal: the run is about to end) cuts the sleep short
    // instead of holding the stop for up to a whole pause.
    const std::uint64_t us = timeUs - nowUs_;
    timespec wait{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    ::nanosleep(&wait, nullptr);
  }
  nowUs_ = timeUs;
}

std::uint64_t EventQueue::schedule(Event event) {
  event.seq = nextSeq_++;
  const auto q = static_cast<std::size_t>(event.queue);
  if (q >= pending_.size()) pending_.resize(q + 1);
  ++pending_[q];
  ++live_;
  heap_.push(event);
  return event.seq;
}

void EventQueue::cancel(std::uint64_t seq, std::int32_t queue) {
  if (!cancelled_.insert(seq).second) return;
  --pending_[static_cast<std::size_t>(queue)];
  --live_;
}

void EventQueue::dropCancelled() {
  while (!heap_.empty() && !cancelled_.empty()) {
    auto it = cancelled_.find(heap_.top().seq);
    if (it == cancelled_.end()) return;
    cancelled_.erase(it);
    heap_.pop();
  }
}

const Event& EventQueue::next() {
  dropCancelled();
  return heap_.top();
}

void EventQueue::pop() {
  dropCancelled();
  --pending_[static_cast<std::size_t>(heap_.top().queue)];
  --live_;
  heap_.pop();
}

std::uint64_t EventQueue::pendingFor(std::int32_t queue) const {
  if (queue < 0 || static_cast<std::size_t>(queue) >= pending_.size()) return 0;
  return pending_[static_cast<std::size_t>(queue)];
}

} // namespace sim
