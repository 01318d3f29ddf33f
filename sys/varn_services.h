// sys/varn_services.h - the one list of the VARN kernel services the tool calls: each one's name,
// number and arguments, as plain preprocessor material.
//
// Everything that names a service is expanded from this list: the numbering and the declarations
// (sys/varn.h), the trap-word entry points (sys/syscall.S, which includes this file, so it holds
// macros only), and on the host the simulated kernel's dispatch and service names, the host seam and
// the emulated runner's argument counts (sim/services.h). A new service is one row here plus its
// handler in the simulated kernel (sim::Kernel); the build names the handler while it is missing.
#ifndef SYS_VARN_SERVICES_H
#define SYS_VARN_SERVICES_H

// The kernel has this many entry points, numbered 0 to VARN_ENTRY_POINTS - 1; the services below
// are the ones the tool calls, the others are entry points by number only.
#define VARN_ENTRY_POINTS 76

// VARN_SERVICES(X) expands X(Name, handler, number, arguments...) once per service, by number:
//   Name       the entry point is VARN_Name
//   handler    the service's name in lower camel case: host code names its implementation so
//   number     the entry point's number, which its trap word carries
//   arguments  in order, each as (type, name): the type the tool passes, the name host code finds
//              the argument by (a device control's command is `command`)
// Every result is a signed 32-bit value; a service has one to eight arguments.
#define VARN_SERVICES(X)                                                                                     \
  X(DestroyThread, destroyThread, 2, (std::int32_t, thread), (std::uint32_t, value))                        \
  X(SetThreadPriority, setThreadPriority, 9, (std::int32_t, thread), (std::int32_t, priority))              \
  X(CreateMessageQueue, createMessageQueue, 10, (VARNMessage*, storage), (std::uint32_t, count))            \
  X(ReceiveMessage, receiveMessage, 14, (std::int32_t, queue), (VARNMessage*, message),                     \
    (std::uint32_t, flags))                                                                                 \
  X(CreateTimer, createTimer, 17, (std::uint32_t, delayUs), (std::uint32_t, periodUs), (std::int32_t, queue), \
    (VARNMessage, message))                                                                                 \
  X(DestroyTimer, destroyTimer, 20, (std::int32_t, timer))                                                  \
  X(Open, open, 28, (const char*, path), (std::int32_t, mode))                                              \
  X(Ioctl, ioctl, 33, (std::int32_t, fd), (std::uint32_t, command), (const void*, input),                   \
    (std::uint32_t, inputLength), (void*, output), (std::uint32_t, outputLength))                           \
  X(IoctlAsync, ioctlAsync, 40, (std::int32_t, fd), (std::uint32_t, command), (const void*, input),         \
    (std::uint32_t, inputLength), (void*, output), (std::uint32_t, outputLength), (std::int32_t, queue),    \
    (VARNMessage, message))

// VARN_EACH(F, arguments...) is F(type, name) for each (type, name) of a row, separated by commas;
// VARN_COUNT(arguments...) is how many there are. A ninth argument leaves VARN_EACH_9 undefined and
// the expansion fails.
#define VARN_COUNT(...) VARN_COUNT_PICK(__VA_ARGS__, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define VARN_COUNT_PICK(a1, a2, a3, a4, a5, a6, a7, a8, a9, n, ...) n
#define VARN_EACH(F, ...) VARN_EACH_PICK(VARN_COUNT(__VA_ARGS__))(F, __VA_ARGS__)
#define VARN_EACH_PICK(n) VARN_EACH_PASTE(n)
#define VARN_EACH_PASTE(n) VARN_EACH_##n
#define VARN_EACH_1(F, a) F a
#define VARN_EACH_2(F, a, ...) F a, VARN_EACH_1(F, __VA_ARGS__)
#define VARN_EACH_3(F, a, ...) F a, VARN_EACH_2(F, __VA_ARGS__)
#define VARN_EACH_4(F, a, ...) F a, VARN_EACH_3(F, __VA_ARGS__)
#define VARN_EACH_5(F, a, ...) F a, VARN_EACH_4(F, __VA_ARGS__)
#define VARN_EACH_6(F, a, ...) F a, VARN_EACH_5(F, __VA_ARGS__)
#define VARN_EACH_7(F, a, ...) F a, VARN_EACH_6(F, __VA_ARGS__)
#define VARN_EACH_8(F, a, ...) F a, VARN_EACH_7(F, __VA_ARGS__)

// A row's arguments as a parameter list ("std::int32_t thread, std::uint32_t value"), and as the
// names alone ("thread, value").
#define VARN_PARAMETER(type, name) type name
#define VARN_PARAMETERS(...) VARN_EACH(VARN_PARAMETER, __VA_ARGS__)
#define VARN_ARGUMENT_NAME(type, name) name
#define VARN_ARGUMENT_NAMES(...) VARN_EACH(VARN_ARGUMENT_NAME, __VA_ARGS__)

#endif // SYS_VARN_SERVICES_H
