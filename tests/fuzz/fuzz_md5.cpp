// tests/fuzz/fuzz_md5.cpp - libFuzzer target: MD5 of arbitrary input in arbitrary pieces against OpenSSL.
//
// Input: the first byte chooses how many split points follow (as 16-bit sizes); the rest is the message.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/md5/md5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t splits = data[0] % 16;
  std::size_t pos = 1;
  std::vector<std::size_t> pieces;
  while (splits-- > 0 && pos + 2 <= size) {
    pieces.push_back((static_cast<std::size_t>(data[pos]) << 8 | data[pos + 1]) % 200);
    pos += 2;
  }
  // Copied to an odd address so unaligned blocks are exercised as well.
  std::vector<std::uint8_t> storage(size - pos + 1);
  std::uint8_t* message = storage.data() + 1;
  const std::size_t length = size - pos;
  std::memcpy(message, data + pos, length);

  dvd::Md5Context ctx;
  dvd::md5_init(&ctx);
  std::size_t done = 0;
  for (std::size_t piece : pieces) {
    const std::size_t n = std::min(piece, length - done);
    dvd::md5_append(&ctx, message + done, static_cast<int>(n));
    done += n;
  }
  dvd::md5_append(&ctx, message + done, static_cast<int>(length - done));
  std::uint8_t ours[16];
  dvd::md5_finish(&ctx, ours);

  std::uint8_t theirs[EVP_MAX_MD_SIZE];
  unsigned theirLength = 0;
  EVP_Digest(message, length, theirs, &theirLength, EVP_md5(), nullptr);
  if (theirLength != 16 || std::memcmp(ours, theirs, 16) != 0) std::abort();
  return 0;
}
