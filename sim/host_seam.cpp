// sim/host_seam.cpp - the host's side of the tool's seams: the VARN_* services forward into the
// kernel of the run in progress (sim/host_run.cpp starts it), and __sys_halt ends the run.
#include <csetjmp> // setjmp/longjmp: leaving the tool's frames when the run ends
#include <cstdio>
#include <cstdlib>

#include "libc/stdlib/stdlib.h" // __sys_halt
#include "sim/host_seam.h"
#include "sim/memory.h"
#include "sys/varn.h" // the services' declarations

namespace sim {

Kernel* currentKernel = nullptr;
std::jmp_buf* currentJump = nullptr;

namespace {

// After a service call: a call that ended the run never returns to the tool. The tool's frames are
// plain C-like code with nothing to destroy, and this frame holds nothing either, so leaving them
// with longjmp is sound.
std::int32_t resume(std::int32_t result) {
  if (currentKernel != nullptr && currentKernel->ended() && currentJump != nullptr) std::longjmp(*currentJump, 1);
  return result;
}

} // namespace

} // namespace sim

using sim::currentJump;
using sim::currentKernel;
using sim::resume;
using sim::toAddr;

// Without a kernel (the tool's code called outside runOnHost) every service fails.
extern "C" {

std::int32_t VARN_DestroyThread(std::int32_t thread, std::uint32_t value) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->destroyThread(thread, value));
}

std::int32_t VARN_SetThreadPriority(std::int32_t thread, std::int32_t priority) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->setThreadPriority(thread, priority));
}

std::int32_t VARN_CreateMessageQueue(VARNMessage* storage, std::uint32_t count) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->createMessageQueue(toAddr(storage), count));
}

std::int32_t VARN_ReceiveMessage(std::int32_t queue, VARNMessage* message, std::uint32_t flags) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->receiveMessage(queue, toAddr(message), flags));
}

std::int32_t VARN_CreateTimer(std::uint32_t delayUs, std::uint32_t periodUs, std::int32_t queue,
                              VARNMessage message) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->createTimer(delayUs, periodUs, queue, message));
}

std::int32_t VARN_DestroyTimer(std::int32_t timer) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->destroyTimer(timer));
}

std::int32_t VARN_Open(const char* path, std::int32_t mode) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->open(toAddr(path), mode));
}

std::int32_t VARN_Ioctl(std::int32_t fd, std::uint32_t command, const void* input, std::uint32_t inputLength,
                        void* output, std::uint32_t outputLength) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->ioctl(fd, command, toAddr(input), inputLength, toAddr(output), outputLength));
}

std::int32_t VARN_IoctlAsync(std::int32_t fd, std::uint32_t command, const void* input, std::uint32_t inputLength,
                             void* output, std::uint32_t outputLength, std::int32_t queue, VARNMessage message) {
  if (currentKernel == nullptr) return sim::kErrFailed;
  return resume(currentKernel->ioctlAsync(fd, command, toAddr(input), inputLength, toAddr(output), outputLength,
                                          queue, message));
}

// exit's spin on the host: the thread has halted with this status, so the run ends here.
void __sys_halt(std::int32_t status) {
  if (currentKernel != nullptr && currentJump != nullptr) {
    currentKernel->halt(status);
    std::longjmp(*currentJump, 1);
  }
  // Outside a run nothing can take the halted thread over; spinning would hang the process.
  std::fprintf(stderr, "exit(%d): the thread halted outside a simulated run\n", static_cast<int>(status));
  std::abort();
}

} // extern "C"
