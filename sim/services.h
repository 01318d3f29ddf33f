// sim/services.h - the kernel services as the host side reads them from their one list
// (sys/varn_services.h): names, argument counts and names, the host's form of each argument, and
// the dispatch of a call by number to a handler that takes the service's arguments.
#ifndef SIM_SERVICES_H
#define SIM_SERVICES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility> // std::index_sequence

#include "sim/memory.h" // Addr, toAddr
#include "sys/varn.h"   // VARN_SERVICES, varn::Service, VARNMessage

namespace sim {

// The most arguments a service takes: the words a call carries (CallRecord::args and the like).
constexpr std::size_t kMaxServiceArguments = 8;

// One service of the list.
struct ServiceInfo {
  int number = 0;
  const char* name = "";  // "VARN_Open"
  std::size_t arguments = 0;
  std::array<std::string_view, kMaxServiceArguments> argumentNames{};
};

// The services in the list's order (by number).
inline constexpr ServiceInfo kServices[] = {
#define VARN_SERVICE_INFO(Name, handler, number, ...) \
  {number, "VARN_" #Name, VARN_COUNT(__VA_ARGS__), {VARN_EACH(VARN_ARGUMENT_TEXT, __VA_ARGS__)}},
#define VARN_ARGUMENT_TEXT(type, name) #name
    VARN_SERVICES(VARN_SERVICE_INFO)
#undef VARN_ARGUMENT_TEXT
#undef VARN_SERVICE_INFO
};
static_assert(std::size(kServices) == varn::kServicesCalled);

// Where the list holds the service with this number, or -1 when it does not name it. (An index,
// not a pointer: a pointer compared with null in a constant expression is refused by GCC when it
// checks for undefined behaviour.)
constexpr int serviceIndex(int number) {
  for (std::size_t i = 0; i < std::size(kServices); ++i) {
    if (kServices[i].number == number) return static_cast<int>(i);
  }
  return -1;
}

// Arguments the service takes (0 for one the list does not name).
constexpr std::size_t argumentCount(int service) {
  const int k = serviceIndex(service);
  return k >= 0 ? kServices[k].arguments : 0;
}

// Where the service takes the argument of this name, or -1 when it takes none so named.
constexpr int argumentIndex(int service, std::string_view name) {
  const int k = serviceIndex(service);
  if (k < 0) return -1;
  for (std::size_t i = 0; i < kServices[k].arguments; ++i) {
    if (kServices[k].argumentNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

namespace services_detail {

// Service numbers fit a trap word's 7 bits, so a table by number has 128 entries.
constexpr std::size_t kNumbers = 128;
static_assert(varn::kServiceCount <= static_cast<int>(kNumbers));

constexpr std::array<std::int8_t, kNumbers> commandArguments() {
  std::array<std::int8_t, kNumbers> table{};
  for (std::size_t n = 0; n < kNumbers; ++n) table[n] = static_cast<std::int8_t>(argumentIndex(static_cast<int>(n), "command"));
  return table;
}
inline constexpr std::array<std::int8_t, kNumbers> kCommandArgument = commandArguments();

} // namespace services_detail

// A device control's command: where the service takes it (-1: the service is no device control).
// One table load, for the paths every call passes.
constexpr int commandArgument(int service) {
  return static_cast<unsigned>(service) < services_detail::kNumbers
             ? services_detail::kCommandArgument[static_cast<unsigned>(service)]
             : -1;
}
// Whether the service is a device control (it takes a command).
constexpr bool isDeviceControl(int service) { return commandArgument(service) >= 0; }
static_assert(isDeviceControl(varn::kIoctl) && isDeviceControl(varn::kIoctlAsync),
              "the tool's disc commands go through VARN_Ioctl and VARN_IoctlAsync");

// The name of a kernel service by its number: a listed one's by its name, any other as
// "VARN_Service" and its number (the names the target image gives its other entry points).
std::string serviceName(int service);

// An argument as the host side takes it: the tool's addresses as Addr, integers as they are.
template <typename T>
using HostArgument = std::conditional_t<std::is_pointer_v<T>, Addr, T>;

template <typename T>
Addr hostArgument(T* p) {
  return toAddr(p);
}
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
T hostArgument(T v) {
  return v;
}

// The handler a host implementation of service `Name` must have: a member of Owner taking the
// row's arguments in their host forms and returning the result.
#define SIM_HOST_ARGUMENT(type, name) ::sim::HostArgument<type>
#define SIM_HANDLER_TYPE(Owner, ...) std::int32_t (Owner::*)(VARN_EACH(SIM_HOST_ARGUMENT, __VA_ARGS__))

// A call's argument words (as a trap word's registers and stack, or a CallRecord, carry them) as
// the handler's parameter types: Addr as it is, 32-bit integers from the word's low 32 bits.
template <typename P>
P fromWord(std::uint64_t word) {
  static_assert(std::is_same_v<P, Addr> || std::is_same_v<P, std::int32_t> || std::is_same_v<P, std::uint32_t>,
                "a service argument is an address or a 32-bit integer");
  if constexpr (std::is_same_v<P, Addr>) {
    return word;
  } else {
    return static_cast<P>(static_cast<std::uint32_t>(word));
  }
}

template <typename Owner, typename... P, std::size_t... I>
std::int32_t callWithWords(Owner& owner, std::int32_t (Owner::*handler)(P...),
                           const std::array<std::uint64_t, kMaxServiceArguments>& words, std::index_sequence<I...>) {
  return (owner.*handler)(fromWord<P>(words[I])...);
}

// Calls the handler with the first of `words` as its arguments, in order.
template <typename Owner, typename... P>
std::int32_t callWithWords(Owner& owner, std::int32_t (Owner::*handler)(P...),
                           const std::array<std::uint64_t, kMaxServiceArguments>& words) {
  static_assert(sizeof...(P) <= kMaxServiceArguments);
  return callWithWords(owner, handler, words, std::index_sequence_for<P...>{});
}

} // namespace sim

#endif // SIM_SERVICES_H
