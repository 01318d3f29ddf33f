// app/stress_raw_read.h - the read-stress tool: run sequence, disc section digest, pattern digest, loop.
#ifndef APP_STRESS_RAW_READ_H
#define APP_STRESS_RAW_READ_H

#include <cstdint> // int32_t, uint8_t, uint32_t

#include "lib/rand/rand.h" // IsaacState

namespace dvd {

constexpr std::uint32_t PATTERN_BASE = 0x40000;
// Each iteration draws its section's size and pattern offset and keeps these bits of them; the
// section is read in raw reads of at most kChunkBytes.
constexpr std::uint32_t kSizeMask = 0x7FFE0;
constexpr std::uint32_t kOffsetMask = 0x3FFFFFC;
constexpr std::uint32_t kChunkBytes = 1024;

// The stress loop's iteration numbers run from firstIteration to iterationCount - 1 (0 to 99999 in
// the product; build settings of the short test build).
extern const std::int32_t firstIteration;
extern const std::int32_t iterationCount;

// Receives the disc ID; nothing in the tool reads it afterwards.
extern std::uint8_t diskID[32];

// The tool's entry: set-up stage, then the stress stage. Returns (0) only when the open is refused.
std::int32_t main();

// Pauses the calling thread for `seconds` on a one-shot timer.
void doSleep(std::uint32_t seconds);

// MD5 of pattern bytes [offset, offset + size) regenerated from the generator.
void MD5_sum_rand_sequence(std::uint32_t offset, std::uint32_t size, std::uint8_t digest[16]);
// Stores the next numBytes / 4 draws of ctx into dst, most significant byte first.
void fillBufWithRandom(IsaacState* ctx, std::uint8_t* dst, std::uint32_t numBytes);
// MD5 of disc bytes [offset, offset + size) as read through the driver in raw reads of <= 1024 bytes.
void MD5_sum_disk_section(std::int32_t fd, std::uint32_t offset, std::uint32_t size, std::uint8_t digest[16]);
// The stress loop: 1 when every iteration matched, 0 at the first mismatch.
std::uint8_t do_read_stress(std::int32_t fd);

} // namespace dvd

#endif // APP_STRESS_RAW_READ_H
