// tests/lib/target/entries.cpp - the big-endian test image's entry points: MD5 and ISAAC as they run
// on the tool's own processor, called by the host test with their arguments in r0 to r3.
#include <cstdint> // uint8_t, uint32_t

#include "lib/md5/md5.h"
#include "lib/rand/rand.h"

namespace {

// Digests len bytes at msg, fed in appends of at most `piece` bytes, into the 16 bytes at digest.
void md5Entry(std::uint32_t msg, std::uint32_t len, std::uint32_t piece, std::uint32_t digest) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(msg);
  dvd::Md5Context ctx;
  dvd::md5_init(&ctx);
  while (len != 0) {
    const std::uint32_t n = len < piece ? len : piece;
    dvd::md5_append(&ctx, p, static_cast<int>(n));
    p += n;
    len -= n;
  }
  dvd::md5_finish(&ctx, reinterpret_cast<std::uint8_t*>(digest));
}

// The zero-seed generator: drops `skip` draws, then stores the next n draws as words at out.
void randEntry(std::uint32_t out, std::uint32_t n, std::uint32_t skip, std::uint32_t) {
  dvd::IsaacState gen;
  for (std::uint32_t i = 0; i < 256; ++i) {
    gen.results[i] = 0;
  }
  dvd::randinit(&gen, 1);
  dvd::isaac_skip(&gen, skip);
  auto* words = reinterpret_cast<std::uint32_t*>(out);
  for (std::uint32_t i = 0; i < n; ++i) {
    words[i] = dvd::isaac_next(&gen);
  }
}

using Entry = void (*)(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t);

} // namespace

// The linker script puts this table first in the image, so the host finds the entries at its start.
[[gnu::section(".entries"), gnu::used]] extern const Entry kEntries[2] = {md5Entry, randEntry};
