// libc/stdlib/stdlib.h - exit: report the status and halt the thread in place.
#ifndef LIBC_STDLIB_STDLIB_H
#define LIBC_STDLIB_STDLIB_H

#include <cstdint> // int32_t

// The halt seam: spins in place on the target; on the host it tells the simulator the thread has
// halted in exit with this status. Never returns.
extern "C" [[noreturn]] void __sys_halt(std::int32_t status);

namespace dvd {

[[noreturn]] void exit(std::int32_t status);

} // namespace dvd

#endif // LIBC_STDLIB_STDLIB_H
