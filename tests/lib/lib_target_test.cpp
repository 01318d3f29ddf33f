// tests/lib/lib_target_test.cpp - MD5 and ISAAC built for the big-endian ARM926 and run on Unicorn:
// the digest against OpenSSL and the stream against the host build, on the tool's own byte order.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/rand/rand.h"

namespace {

constexpr std::uint64_t kImageBase = 0x10000;
constexpr std::uint64_t kMemorySize = 0x200000;
constexpr std::uint32_t kReturnAddress = 0x8000; // never executed: the run stops on reaching it
constexpr std::uint32_t kStackTop = 0x1F0000;
constexpr std::uint32_t kDataBase = 0x100000;    // arguments and results of the calls
constexpr std::uint32_t kOutBase = 0x180000;

std::uint32_t bigEndianWord(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The image loaded into a fresh emulated ARM926 in big-endian mode; call() runs one entry.
class TargetImage {
 public:
  TargetImage() {
    std::ifstream file(LIB_TARGET_IMAGE, std::ios::binary);
    image_.assign(std::istreambuf_iterator<char>(file), {});
    if (image_.size() < 8) {
      error_ = "cannot read " LIB_TARGET_IMAGE;
      return;
    }
    if (!check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc_)) ||
        !check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926)) ||
        !check(uc_mem_map(uc_, 0, kMemorySize, UC_PROT_ALL)) ||
        !check(uc_mem_write(uc_, kImageBase, image_.data(), image_.size()))) {
      return;
    }
    for (int i = 0; i < 2; ++i) {
      entries_[i] = bigEndianWord(reinterpret_cast<const std::uint8_t*>(image_.data()) + 4 * i);
    }
  }
  ~TargetImage() {
    if (uc_ != nullptr) uc_close(uc_);
  }
  TargetImage(const TargetImage&) = delete;
  TargetImage& operator=(const TargetImage&) = delete;

  const std::string& error() const { return error_; }

  void write(std::uint32_t address, const void* bytes, std::size_t n) {
    check(uc_mem_write(uc_, address, bytes, n));
  }
  std::vector<std::uint8_t> read(std::uint32_t address, std::size_t n) {
    std::vector<std::uint8_t> out(n);
    check(uc_mem_read(uc_, address, out.data(), n));
    return out;
  }

  // Runs entry `index` with r0 to r3 as given; false (with error()) if it did not return.
  bool call(int index, std::uint32_t r0, std::uint32_t r1, std::uint32_t r2, std::uint32_t r3) {
    const std::uint32_t args[4] = {r0, r1, r2, r3};
    const int regs[4] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    for (int i = 0; i < 4; ++i) {
      if (!check(uc_reg_write(uc_, regs[i], &args[i]))) return false;
    }
    const std::uint32_t sp = kStackTop, lr = kReturnAddress;
    if (!check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp)) || !check(uc_reg_write(uc_, UC_ARM_REG_LR, &lr)) ||
        !check(uc_emu_start(uc_, entries_[index], kReturnAddress, 0, 500000000))) {
      return false;
    }
    std::uint32_t pc = 0;
    check(uc_reg_read(uc_, UC_ARM_REG_PC, &pc));
    if (pc != kReturnAddress) {
      error_ = "entry did not return; pc " + std::to_string(pc);
      return false;
    }
    return true;
  }

 private:
  bool check(uc_err err) {
    if (err != UC_ERR_OK && error_.empty()) error_ = uc_strerror(err);
    return err == UC_ERR_OK;
  }

  std::vector<char> image_;
  uc_engine* uc_ = nullptr;
  std::uint32_t entries_[2] = {};
  std::string error_;
};

std::vector<std::uint8_t> opensslMd5(const std::uint8_t* p, std::size_t n) {
  std::vector<std::uint8_t> d(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  EVP_Digest(p, n, d.data(), &size, EVP_md5(), nullptr);
  d.resize(size);
  return d;
}

TEST(LibOnTarget, Md5MatchesOpenSsl) {
  TargetImage target;
  ASSERT_EQ(target.error(), "");
  struct Case {
    std::size_t length, piece, offset;
  };
  // The RFC's "abc", then lengths around the pad boundaries and whole blocks, whole and in
  // pieces that leave bytes waiting, from aligned and unaligned addresses.
  const Case cases[] = {{0, 64, 0},   {3, 64, 0},   {55, 55, 1}, {56, 7, 2},     {63, 63, 3},
                        {64, 64, 0},  {65, 1, 1},   {200, 65, 2}, {1000, 1000, 0}, {1000, 1000, 3},
                        {4096, 1024, 0}, {4096, 100, 1}};
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    for (auto& b : message) b = static_cast<std::uint8_t>(rng());
    if (c.length == 3) std::memcpy(message.data(), "abc", 3);
    const std::uint32_t at = kDataBase + static_cast<std::uint32_t>(c.offset);
    if (!message.empty()) target.write(at, message.data(), message.size());
    ASSERT_TRUE(target.call(0, at, static_cast<std::uint32_t>(c.length), static_cast<std::uint32_t>(c.piece), kOutBase))
        << target.error();
    EXPECT_EQ(target.read(kOutBase, 16), opensslMd5(message.data(), message.size()))
        << "length " << c.length << " piece " << c.piece << " offset " << c.offset;
  }
}

TEST(LibOnTarget, IsaacStreamMatchesHost) {
  TargetImage target;
  ASSERT_EQ(target.error(), "");
  const std::uint32_t n = 600;
  for (std::uint32_t skip : {0u, 1u, 255u, 256u, 257u, 1000u, 65536u + 3}) {
    ASSERT_TRUE(target.call(1, kOutBase, n, skip, 0)) << target.error();
    const auto bytes = target.read(kOutBase, 4 * n);
    dvd::IsaacState host;
    std::memset(&host, 0, sizeof host);
    dvd::randinit(&host, 1);
    dvd::isaac_skip(&host, skip);
    for (std::uint32_t i = 0; i < n; ++i) {
      ASSERT_EQ(bigEndianWord(&bytes[4 * i]), dvd::isaac_next(&host)) << "skip " << skip << " draw " << i + 1;
    }
  }
}

} // namespace
