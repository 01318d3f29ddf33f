// sim/timers.h - the kernel's timers on the virtual clock: each posts its message to its queue at
// expiry. A one-shot timer, once fired, sets its expiry to "never"; a periodic one re-arms.
#ifndef SIM_TIMERS_H
#define SIM_TIMERS_H

#include <cstdint>
#include <vector>

#include "sim/scheduler.h"

namespace sim {

class Timers {
 public:
  struct Timer {
    bool exists = false;  // false for an identifier whose creation was refused
    bool destroyed = false;
    bool lost = false;    // never fires (a test knob)
    std::int32_t queue = 0;
    std::uint32_t message = 0;
    std::uint32_t periodUs = 0;
    std::uint64_t expiryUs = kNever;
    std::uint64_t pendingSeq = 0;  // the scheduled firing, while expiryUs != kNever
  };

  explicit Timers(EventQueue& events) : events_(events) {}

  // Identifiers are handed out by the kernel, one per creation call, in order; a refused call
  // takes its identifier with it so the numbering follows the caller's calls.
  void refuse(std::int32_t id);
  void create(std::int32_t id, std::uint64_t nowUs, std::uint32_t delayUs, std::uint32_t periodUs, std::int32_t queue,
              std::uint32_t message, bool lost);
  // False when there is no such live timer. A destroyed timer never fires.
  bool destroy(std::int32_t id);
  // The kernel delivered this timer's event at nowUs.
  void fired(std::int32_t id, std::uint64_t nowUs);

  const Timer* find(std::int32_t id) const;

 private:
  Timer* live(std::int32_t id);
  void slot(std::int32_t id);
  void arm(std::int32_t id, Timer& t, std::uint64_t expiryUs);

  EventQueue& events_;
  std::vector<Timer> timers_;
};

} // namespace sim

#endif // SIM_TIMERS_H
