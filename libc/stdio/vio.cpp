// libc/stdio/vio.cpp - the target's debug console: the ARM semihosting call SYS_WRITE0.
#include <cstdint> // int32_t

#include "libc/stdio/stdio.h"

namespace {
constexpr std::int32_t kSysWrite0 = 0x04;
} // namespace

// ARM state semihosting: operation in r0, its parameter (here the string's address) in r1, then
// svc 0x123456; the debug host's answer comes back in r0.
extern "C" std::int32_t __sys_write0(const char* text) {
  register std::int32_t op asm("r0") = kSysWrite0;
  register const char* parameter asm("r1") = text;
  // "memory": the debug host reads the string, so every store to it must be done before the call.
  asm volatile("svc 0x123456" : "+r"(op) : "r"(parameter) : "memory");
  return op;
}
