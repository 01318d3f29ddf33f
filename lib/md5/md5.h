// lib/md5/md5.h - streaming MD5 (RFC 1321) over a caller-owned context.
#ifndef LIB_MD5_MD5_H
#define LIB_MD5_MD5_H

#include <cstdint> // uint8_t, uint32_t

namespace dvd {

struct Md5Context {
  std::uint32_t bitCount[2];  // message length in bits mod 2^64, low word first
  std::uint32_t abcd[4];      // chaining words A, B, C, D
  std::uint8_t buffer[64];    // bytes of the block not yet complete
};

void md5_init(Md5Context* ctx);
// nbytes of 0 or below do nothing; data may have any alignment.
void md5_append(Md5Context* ctx, const std::uint8_t* data, int nbytes);
void md5_finish(Md5Context* ctx, std::uint8_t digest[16]);

} // namespace dvd

#endif // LIB_MD5_MD5_H
