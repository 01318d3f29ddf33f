// sys/varn.h - the VARN kernel services the tool calls, and the numbering of the kernel's entry points.
#ifndef SYS_VARN_H
#define SYS_VARN_H

#include <cstdint> // int32_t, uint32_t

#include "sys/varn_services.h" // VARN_SERVICES: the services' names, numbers and arguments

// A message is one 32-bit word on every platform. A completion message holds the address of a
// completion record; on the host the kernel keeps those records in memory addressable with 32 bits.
typedef std::uint32_t VARNMessage;

namespace varn {

// The kernel has 76 entry points, numbered 0 to 75; the tool calls the services of the list, each
// k<Name> by its number (kDestroyThread = 2, ... kIoctlAsync = 40).
enum Service : int {
#define VARN_SERVICE_NUMBER(Name, handler, number, ...) k##Name = number,
  VARN_SERVICES(VARN_SERVICE_NUMBER)
#undef VARN_SERVICE_NUMBER
};
constexpr int kServiceCount = VARN_ENTRY_POINTS;

// The services' numbers in the list's order.
constexpr int kServiceNumbers[] = {
#define VARN_SERVICE_ENTRY(Name, handler, number, ...) number,
    VARN_SERVICES(VARN_SERVICE_ENTRY)
#undef VARN_SERVICE_ENTRY
};
constexpr int kServicesCalled = sizeof kServiceNumbers / sizeof kServiceNumbers[0];

// Every service names an entry point of its own, and the list runs by number (the entry points'
// order in the image).
constexpr bool servicesRunByNumber() {
  for (int i = 0; i < kServicesCalled; ++i) {
    if (kServiceNumbers[i] < 0 || kServiceNumbers[i] >= kServiceCount) return false;
    if (i > 0 && kServiceNumbers[i - 1] >= kServiceNumbers[i]) return false;
  }
  return true;
}
static_assert(servicesRunByNumber(), "VARN_SERVICES: numbers from 0 to 75, each once, in rising order");

// Open's refusal codes.
constexpr std::int32_t kErrPermission = -1;
constexpr std::int32_t kErrConnectionLimit = -5;
constexpr std::int32_t kErrNoSuchPath = -6;

} // namespace varn

// The services themselves: trap-word entry points on the target, calls into the simulated kernel on
// the host. Every result is a signed 32-bit value; VARN_Name takes the row's arguments in order, as
// std::int32_t VARN_Open(const char* path, std::int32_t mode).
extern "C" {
#define VARN_SERVICE_DECLARATION(Name, handler, number, ...) std::int32_t VARN_##Name(VARN_PARAMETERS(__VA_ARGS__));
VARN_SERVICES(VARN_SERVICE_DECLARATION)
#undef VARN_SERVICE_DECLARATION
}

#endif // SYS_VARN_H
