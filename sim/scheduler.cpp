// sim/scheduler.cpp - the virtual clock and the pending-event queue.
#include "sim/scheduler.h"

#include <time.h> // nanosleep

#include <algorithm> // std::min
#include <chrono>
#include <csignal>   // std::sig_atomic_t


namespace sim {

namespace {

volatile std::sig_atomic_t pausesInterrupted = 0;

} // namespace

void interruptRealtimePauses() { pausesInterrupted = 1; }

void VirtualClock::advanceTo(std::uint64_t timeUs) {
  if (timeUs <= nowUs_) return;
  if (realtime_) {
    // In slices, so that a stop asked for at any moment (also just before the pause began) ends
    // the pause within one slice instead of holding the stop for a whole pause.
    constexpr std::uint64_t kSliceUs = 50000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(timeUs - nowUs_);
    while (pausesInterrupted == 0) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const std::uint64_t us = std::min<std::uint64_t>(static_cast<std::uint64_t>(left.count()), kSliceUs);
      timespec wait{0, static_cast<long>(us) * 1000};
      ::nanosleep(&wait, nullptr);  // a handled signal cuts it short
    }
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
