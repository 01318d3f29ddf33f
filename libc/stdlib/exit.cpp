// libc/stdlib/exit.cpp - exit: report the status on the console, then halt the thread in place.
#include "libc/stdio/stdio.h"
#include "libc/stdlib/stdlib.h"

namespace dvd {

void exit(std::int32_t status) {
  // printf has written the whole line to the console by the time it returns.
  printf("exit(%d) called\n", static_cast<int>(status));
  __sys_halt(status);
}

} // namespace dvd
