// sim/message_queue.cpp - message queues over the caller's slots.
#include "sim/message_queue.h"

namespace sim {

std::int32_t MessageQueues::create(Addr storage, std::uint32_t count) {
  if (count == 0) return -1;
  const Addr last = storage + 4 * static_cast<Addr>(count - 1);
  if (last < storage) return -1;
  // The slots are only read here (checking that both ends are accessible), never cleared: the
  // caller's storage holds what it held until a message is posted into it.
  std::uint32_t probe = 0;
  if (!memory_.read32(storage, probe) || !memory_.read32(last, probe)) return -1;
  Queue q;
  q.storage = storage;
  q.capacity = count;
  queues_.push_back(std::move(q));
  return static_cast<std::int32_t>(queues_.size() - 1);
}

MessageQueues::Post MessageQueues::post(std::int32_t id, std::uint32_t message, const MessageMeta& meta) {
  if (!exists(id)) return Post::NoSuchQueue;
  Queue& q = queues_[static_cast<std::size_t>(id)];
  if (q.meta.size() == q.capacity) return Post::Full;
  std::uint64_t slot = q.head + q.meta.size();
  if (slot >= q.capacity) slot -= q.capacity;
  if (!memory_.write32(q.storage + 4 * slot, message)) return Post::Unwritable;
  q.meta.push_back(meta);
  return Post::Posted;
}

bool MessageQueues::front(std::int32_t id, std::uint32_t& message, MessageMeta& meta) {
  Queue& q = queues_[static_cast<std::size_t>(id)];
  meta = q.meta.front();
  return memory_.read32(q.storage + 4 * static_cast<Addr>(q.head), message);
}

void MessageQueues::pop(std::int32_t id) {
  Queue& q = queues_[static_cast<std::size_t>(id)];
  q.meta.pop_front();
  if (++q.head == q.capacity) q.head = 0;
}

} // namespace sim
