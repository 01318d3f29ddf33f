// tests/support/md5.h - MD5 in lower-case hex as OpenSSL computes it: the trusted peer the tool's
// and the simulator's digests are compared with.
#ifndef TESTS_SUPPORT_MD5_H
#define TESTS_SUPPORT_MD5_H

#include <openssl/evp.h> // EVP_Digest, EVP_md5

#include <cstddef> // size_t
#include <cstdint> // uint8_t
#include <string>

namespace test_support {

inline std::string md5Hex(const std::uint8_t* data, std::size_t n) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(data, n, digest, &length, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < length; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

} // namespace test_support

#endif // TESTS_SUPPORT_MD5_H
