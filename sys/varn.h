// sys/varn.h - the VARN kernel services the tool calls, and the numbering of the kernel's entry points.
#ifndef SYS_VARN_H
#define SYS_VARN_H

#include <cstdint> // int32_t, uint32_t

// A message is one 32-bit word on every platform. A completion message holds the address of a
// completion record; on the host the kernel keeps those records in memory addressable with 32 bits.
typedef std::uint32_t VARNMessage;

namespace varn {

// The kernel has 76 entry points, numbered 0 to 75; the tool calls these nine.
enum Service : int {
  kDestroyThread = 2,
  kSetThreadPriority = 9,
  kCreateMessageQueue = 10,
  kReceiveMessage = 14,
  kCreateTimer = 17,
  kDestroyTimer = 20,
  kOpen = 28,
  kIoctl = 33,
  kIoctlAsync = 40,
};
constexpr int kServiceCount = 76;

// Open's refusal codes.
constexpr std::int32_t kErrPermission = -1;
constexpr std::int32_t kErrConnectionLimit = -5;
constexpr std::int32_t kErrNoSuchPath = -6;

} // namespace varn

// The services themselves: trap-word entry points on the target, calls into the simulated kernel on
// the host. Every result is a signed 32-bit value.
extern "C" {
std::int32_t VARN_DestroyThread(std::int32_t thread, std::uint32_t value);
std::int32_t VARN_SetThreadPriority(std::int32_t thread, std::int32_t priority);
std::int32_t VARN_CreateMessageQueue(VARNMessage* storage, std::uint32_t count);
std::int32_t VARN_ReceiveMessage(std::int32_t queue, VARNMessage* message, std::uint32_t flags);
std::int32_t VARN_CreateTimer(std::uint32_t delayUs, std::uint32_t periodUs, std::int32_t queue,
                              VARNMessage message);
std::int32_t VARN_DestroyTimer(std::int32_t timer);
std::int32_t VARN_Open(const char* path, std::int32_t mode);
std::int32_t VARN_Ioctl(std::int32_t fd, std::uint32_t command, const void* input, std::uint32_t inputLength,
                        void* output, std::uint32_t outputLength);
std::int32_t VARN_IoctlAsync(std::int32_t fd, std::uint32_t command, const void* input,
                             std::uint32_t inputLength, void* output, std::uint32_t outputLength,
                             std::int32_t queue, VARNMessage message);
}

#endif // SYS_VARN_H
