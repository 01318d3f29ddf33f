// libc/stdlib/halt.cpp - the target's halt: exit's spin, a branch to itself with the status in r0.
#include <cstdint> // int32_t

#include "libc/stdlib/stdlib.h"

// Naked, so the body is exactly the branch to itself: no frame, no kernel call, nothing the compiler
// could drop as a loop without side effects. The status stays in r0, where the caller put it, for
// whoever stops the spinning thread to read.
extern "C" [[gnu::naked]] void __sys_halt(std::int32_t) {
  asm volatile("b .");
}
