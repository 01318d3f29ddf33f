// sim/timers.cpp - timers on the virtual clock.
#include "sim/timers.h"

namespace sim {

// Makes `id` a valid index, filling gaps with default entries whose `exists` is false. `id` must
// not be negative, and growth can move the entries, so earlier Timer pointers become invalid.
void Timers::slot(std::int32_t id) {
  if (static_cast<std::size_t>(id) >= timers_.size()) timers_.resize(static_cast<std::size_t>(id) + 1);
}

void Timers::refuse(std::int32_t id) { slot(id); }

void Timers::arm(std::int32_t id, Timer& t, std::uint64_t expiryUs) {
  t.expiryUs = expiryUs;
  Event e;
  e.timeUs = expiryUs;
  e.queue = t.queue;
  e.message = t.message;
  e.timer = id;
  t.pendingSeq = events_.schedule(e);
}

void Timers::create(std::int32_t id, std::uint64_t nowUs, std::uint32_t delayUs, std::uint32_t periodUs,
                    std::int32_t queue, std::uint32_t message, bool lost) {
  slot(id);
  Timer& t = timers_[static_cast<std::size_t>(id)];
  t.exists = true;
  t.lost = lost;
  t.queue = queue;
  t.message = message;
  t.periodUs = periodUs;
  // A lost timer is live but has no event: its expiry stays `kNever`, so destroy() has nothing to
  // cancel.
  if (!lost) arm(id, t, nowUs + delayUs);
}

Timers::Timer* Timers::live(std::int32_t id) {
  if (id < 0 || static_cast<std::size_t>(id) >= timers_.size()) return nullptr;
  Timer& t = timers_[static_cast<std::size_t>(id)];
  return t.exists && !t.destroyed ? &t : nullptr;
}

// Unlike live(), this also returns destroyed timers.
const Timers::Timer* Timers::find(std::int32_t id) const {
  if (id < 0 || static_cast<std::size_t>(id) >= timers_.size()) return nullptr;
  const Timer& t = timers_[static_cast<std::size_t>(id)];
  return t.exists ? &t : nullptr;
}

bool Timers::destroy(std::int32_t id) {
  Timer* t = live(id);
  if (t == nullptr) return false;
  // `pendingSeq` names a scheduled event only while the expiry is set.
  if (t->expiryUs != kNever) events_.cancel(t->pendingSeq, t->queue);
  t->expiryUs = kNever;
  t->destroyed = true;
  return true;
}

void Timers::fired(std::int32_t id, std::uint64_t nowUs) {
  Timer* t = live(id);
  if (t == nullptr) return;
  t->expiryUs = kNever;
  // The next period counts from the delivery time: delivered at 5000 with period 2000, it expires
  // at 7000. Period 0 leaves `kNever`.
  if (t->periodUs > 0) arm(id, *t, nowUs + t->periodUs);
}

} // namespace sim
