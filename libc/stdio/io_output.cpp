// libc/stdio/io_output.cpp - the console stream: batches of up to 15 characters to __sys_write0.
#include "libc/stdio/output.h"
#include "libc/stdio/stdio.h" // __sys_write0

namespace dvd {

namespace {
// Flushes at 15 so that the 16th byte of text can hold the terminator.
constexpr std::int32_t kBatch = 15;
} // namespace

void __ioWritec(__output* stream, char ch) {
  __ioOutput* io = static_cast<__ioOutput*>(stream);
  io->text[io->len] = ch;
  ++io->len;
  ++io->total;
  if (io->len == kBatch) io->flush(io);
}

void __ioFlush(__output* stream) {
  __ioOutput* io = static_cast<__ioOutput*>(stream);
  if (io->len == 0) return;
  io->text[io->len] = '\0';
  io->len = 0;
  // The console path has no failures to report: the result is not examined.
  (void)__sys_write0(io->text);
}

} // namespace dvd
