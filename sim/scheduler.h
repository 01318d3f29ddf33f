// sim/scheduler.h - the kernel's virtual clock and the queue of pending events (timer expiries and
// drive completions), delivered in time order with ties in posting order.
#ifndef SIM_SCHEDULER_H
#define SIM_SCHEDULER_H

#include <cstdint>
#include <queue>
#include <unordered_set>
#include <vector>

namespace sim {

constexpr std::uint64_t kNever = ~std::uint64_t{0};

// Ends every real-time pause at once from now on (the one under way within 50 ms): for a run that
// is about to be stopped. Safe to call from a signal handler.
void interruptRealtimePauses();

// Virtual time in microseconds. It only moves forward; in real-time mode every advance also sleeps
// for as long as it moves, unless interruptRealtimePauses was called.
class VirtualClock {
 public:
  explicit VirtualClock(bool realtime) : realtime_(realtime) {}
  std::uint64_t nowUs() const { return nowUs_; }
  void advanceTo(std::uint64_t timeUs);

 private:
  bool realtime_;
  std::uint64_t nowUs_ = 0;
};

// One message that some model will post to a queue at a given time.
struct Event {
  std::uint64_t timeUs = 0;
  std::uint64_t seq = 0;      // posting order, assigned by the queue; breaks ties
  std::int32_t queue = 0;     // queue the message goes to
  std::uint32_t message = 0;
  std::int32_t timer = -1;    // the timer that fires, or -1 for a completion
  std::int32_t record = -1;   // the completion record the message points to, or -1
  bool receiveFails = false;  // the receive that takes this message fails
  std::uint64_t cpuUs = 0;    // the receiver's time on it once received
};

class EventQueue {
 public:
  // Adds an event (for a queue id >= 0) and returns its sequence number.
  std::uint64_t schedule(Event event);
  // Withdraws a scheduled, not yet delivered event (its seq and queue as scheduled); it is never
  // delivered.
  void cancel(std::uint64_t seq, std::int32_t queue);
  bool empty() const { return live_ == 0; }
  // The earliest live event (ties: the one scheduled first). Only when !empty().
  const Event& next();
  void pop();
  // Live events that will post to this queue.
  std::uint64_t pendingFor(std::int32_t queue) const;

 private:
  struct Later {
    bool operator()(const Event& a, const Event& b) const {
      return a.timeUs != b.timeUs ? a.timeUs > b.timeUs : a.seq > b.seq;
    }
  };
  void dropCancelled();

  std::priority_queue<Event, std::vector<Event>, Later> heap_;
  std::unordered_set<std::uint64_t> cancelled_;
  std::vector<std::uint64_t> pending_;  // by queue; events only go to existing queues (ids from 0)
  std::uint64_t nextSeq_ = 0;
  std::uint64_t live_ = 0;
};

} // namespace sim

#endif // SIM_SCHEDULER_H
