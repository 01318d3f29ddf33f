// tests/support/known_digests.h - MD5 digests of sections of the pattern, as published with the test
// disc: the simulator's pattern and the tool's expected digest are both checked against these.
#ifndef TESTS_SUPPORT_KNOWN_DIGESTS_H
#define TESTS_SUPPORT_KNOWN_DIGESTS_H

#include <cstdint> // uint32_t

namespace test_support {

// The pattern bytes [offset, offset + size) and their MD5 in lower-case hex. The cases reach across
// a 1024-byte chunk, end inside a word, and include the first section the stress loop reads and the
// empty section.
struct KnownDigest {
  std::uint32_t offset, size;
  const char* md5;
};

inline constexpr KnownDigest kKnownDigests[] = {
    {0, 32, "c6eadeda8f77e3ed668a9bec742e5d5c"},
    {0, 1024, "5f71b5ed4b012ac4fee5f9b3996814f0"},
    {1024, 32, "1f986876549121f450cdf7d4a44a5498"},
    {4096, 1056, "6c462fda8c07ede93c1813882d06d8d8"},
    {0, 4100, "498de51922081419a2be367d70c75afa"},
    {739980, 393440, "b8a95499f3f09d6b19ade058b64c5db0"},
    {0, 0, "d41d8cd98f00b204e9800998ecf8427e"},
};

} // namespace test_support

#endif // TESTS_SUPPORT_KNOWN_DIGESTS_H
