// tests/sim/memory_test.cpp - host memory: words in the host's order, the low record area, strings.
#include "sim/memory.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

namespace {

using sim::HostMemory;
using sim::toAddr;

TEST(HostMemory, WordsAreTheToolsOwnNativeWords) {
  HostMemory memory;
  std::uint32_t word = 0;
  ASSERT_TRUE(memory.write32(toAddr(&word), 0x11223344u));
  EXPECT_EQ(word, 0x11223344u);  // the tool reads it as a plain word
  word = 0xCAFEF00Du;
  std::uint32_t back = 0;
  ASSERT_TRUE(memory.read32(toAddr(&word), back));
  EXPECT_EQ(back, 0xCAFEF00Du);
  EXPECT_EQ(memory.bigEndian(), std::endian::native == std::endian::big);
}

TEST(HostMemory, NullAndWrappingRangesAreRefusedUntouched) {
  HostMemory memory;
  std::uint8_t byte = 7;
  EXPECT_FALSE(memory.read(0, &byte, 1));
  EXPECT_FALSE(memory.write(0, &byte, 1));
  EXPECT_FALSE(memory.write(~sim::Addr{0} - 1, &byte, 4));
  EXPECT_EQ(byte, 7);
  EXPECT_TRUE(memory.read(0, &byte, 0));  // an empty range touches nothing
}

TEST(HostMemory, RecordAreaIsBelow4GiBAndUsable) {
  HostMemory memory;
  const sim::Addr area = memory.recordArea(1024);
  ASSERT_NE(area, 0u);
  EXPECT_LT(area + 1024, 0x100000000ull);
  // The tool turns a 32-bit message back into a pointer: that must reach the same bytes.
  const auto message = static_cast<std::uint32_t>(area);
  ASSERT_TRUE(memory.write32(area + 4, 2));
  const auto* record = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(message));
  EXPECT_EQ(record[1], 2u);
  EXPECT_EQ(memory.recordArea(512), area);    // the same area serves a smaller request
  EXPECT_EQ(memory.recordArea(1 << 20), 0u);  // but not a larger one
}

TEST(HostMemory, ReadStringStopsAtNulOrFailsUnterminated) {
  HostMemory memory;
  char path[32] = "/dev/di";
  std::string out;
  ASSERT_TRUE(memory.readString(toAddr(path), out, 31));
  EXPECT_EQ(out, "/dev/di");
  char full[4] = {'a', 'b', 'c', 'd'};
  EXPECT_FALSE(memory.readString(toAddr(full), out, 3));
  EXPECT_FALSE(memory.readString(0, out, 10));
}

} // namespace
