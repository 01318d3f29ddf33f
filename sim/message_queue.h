// sim/message_queue.h - the kernel's message queues, each kept in the caller's storage of n 32-bit
// slots.
#ifndef SIM_MESSAGE_QUEUE_H
#define SIM_MESSAGE_QUEUE_H

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/memory.h"

namespace sim {

// What travels with a message besides its 32-bit value (kernel-side, never in the caller's memory).
struct MessageMeta {
  std::int32_t record = -1;   // completion record the message points to, or -1
  bool receiveFails = false;  // the receive that takes it fails
  std::uint64_t cpuUs = 0;    // the receiver's time on it once taken (Completion::cpuUs)
};

// Queues are a ring over the caller's slots: a post writes its message into the next free slot of
// the caller's storage and a receive reads it back from there, oldest first. A post to a full
// queue is dropped (the kernel counts it); nothing is overwritten.
class MessageQueues {
 public:
  enum class Post { Posted, Full, Unwritable, NoSuchQueue };

  explicit MessageQueues(Memory& memory) : memory_(memory) {}

  // A new queue over storage [storage, storage + 4 * count); its identifier (0, 1, ... in order),
  // or -1 when count is 0 or the storage is not accessible.
  std::int32_t create(Addr storage, std::uint32_t count);
  bool exists(std::int32_t id) const { return id >= 0 && static_cast<std::size_t>(id) < queues_.size(); }

  Post post(std::int32_t id, std::uint32_t message, const MessageMeta& meta);
  bool empty(std::int32_t id) const { return queues_[static_cast<std::size_t>(id)].meta.empty(); }
  // The oldest message, read from its slot; false when the slot cannot be read. Only when !empty().
  bool front(std::int32_t id, std::uint32_t& message, MessageMeta& meta);
  void pop(std::int32_t id);

 private:
  struct Queue {
    Addr storage = 0;
    std::uint32_t capacity = 0;
    std::uint32_t head = 0;        // slot of the oldest message
    std::deque<MessageMeta> meta;  // one per message held, oldest first
  };
  Memory& memory_;
  std::vector<Queue> queues_;
};

} // namespace sim

#endif // SIM_MESSAGE_QUEUE_H
