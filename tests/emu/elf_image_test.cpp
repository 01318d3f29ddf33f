// tests/emu/elf_image_test.cpp - the runner's ELF reader on files written here, on broken ones, and
// on the target build's image (whose layout the loader and the word-store watch rely on).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "libc/string/string.h" // WORD_STORE_LIMIT
#include "tests/emu/target_world.h"

namespace {

// Stores the low 16 bits of v with the most significant byte first, the order the ident bytes in
// build() declare. There is no bounds check, so at + 1 must lie inside f.
void put16(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  f[at] = static_cast<std::uint8_t>(v >> 8);
  f[at + 1] = static_cast<std::uint8_t>(v);
}
// The shift runs 24, 16, 8, 0, so 0x10000 becomes the bytes 00 01 00 00. The same bounds rule as
// for put16 applies: at + 3 must lie inside f.
void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// One symbol table entry before encoding. With info 0x12, for instance, the binding is 1 (global)
// and the type 2 (function); 0x02 is a local function.
struct ElfSymbol {
  std::string name;
  std::uint32_t value, size;
  std::uint8_t info;  // binding << 4 | type
};

// A small executable: one code segment with file bytes, one zero-filled one, a symbol table.
// Layout: header, 2 program headers, code bytes, string table, symbol table, 3 section headers.
struct ElfFile {
  // 52 is the size of a 32-bit ELF header and 64 that of two 32-byte program headers, so the code
  // starts at 116 and the string table at 124. The breaking cases below patch fields through kPh,
  // so they depend on this layout.
  static constexpr std::size_t kPh = 52, kCode = kPh + 64, kCodeBytes = 8, kStr = kCode + kCodeBytes;

  // The local "dup" comes before the global one and has another address and size, so a lookup that
  // took the first match would be noticed. Type 3 in the last entry marks a section symbol.
  std::vector<ElfSymbol> symbols = {{"_start", 0x10000, 8, 0x12},  {"local", 0x10004, 4, 0x02},
                                    {"dup", 0x10000, 1, 0x01},      {"dup", 0x10004, 2, 0x11},
                                    {"$a", 0x10000, 0, 0x00},       {"buf", 0x20000, 64, 0x11},
                                    {"section", 0x10000, 0, 0x03}};

  // Offsets are worked out first, because the buffer is sized once and later fields point at
  // earlier parts. The result must stay a valid file: the refusal cases each damage one thing in
  // it and expect the error for that alone.
  std::vector<std::uint8_t> build() const {
    // Offset 0 holds a lone terminator, by ELF convention the empty name, so the first real name
    // starts at 1.
    std::string strtab(1, '\0');
    std::vector<std::uint32_t> nameAt;
    for (const auto& s : symbols) {
      nameAt.push_back(static_cast<std::uint32_t>(strtab.size()));
      strtab += s.name + '\0';
    }
    // Rounds up to a multiple of 4. With the default symbols the string table has 37 bytes, so 124
    // + 37 = 161 becomes 164.
    const std::size_t sym = (kStr + strtab.size() + 3) & ~std::size_t{3};
    // The extra entry is the null symbol that ELF reserves at index 0.
    const std::size_t symBytes = 16 * (symbols.size() + 1);
    const std::size_t sh = sym + symBytes;
    // The buffer starts zeroed, and fields not written below rely on that, as do the null symbol
    // and the null section header at index 0.
    std::vector<std::uint8_t> f(sh + 3 * 40);
    const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), f.begin());
    put16(f, 16, 2);         // ET_EXEC
    put16(f, 18, 40);        // EM_ARM
    put32(f, 20, 1);
    put32(f, 24, 0x10000);   // entry
    put32(f, 28, kPh);
    put32(f, 32, static_cast<std::uint32_t>(sh));
    put16(f, 40, 52);
    put16(f, 42, 32);
    put16(f, 44, 2);
    put16(f, 46, 40);
    put16(f, 48, 3);
    // Code: R X, 8 file bytes, 8 in memory.
    put32(f, kPh, 1);
    put32(f, kPh + 4, kCode);
    put32(f, kPh + 8, 0x10000);
    put32(f, kPh + 16, kCodeBytes);
    put32(f, kPh + 20, kCodeBytes);
    put32(f, kPh + 24, 5);
    // Static storage: R W, no file bytes, 0x100 in memory.
    put32(f, kPh + 32, 1);
    // File offset and file size stay zero here, which is what makes the segment purely
    // zero-filled.
    put32(f, kPh + 32 + 8, 0x20000);
    put32(f, kPh + 32 + 20, 0x100);
    put32(f, kPh + 32 + 24, 6);
    put32(f, kCode, 0xE3A00007);
    put32(f, kCode + 4, 0xE12FFF1E);
    std::copy(strtab.begin(), strtab.end(), f.begin() + static_cast<std::ptrdiff_t>(kStr));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      const std::size_t at = sym + 16 * (i + 1);
      put32(f, at, nameAt[i]);
      put32(f, at + 4, symbols[i].value);
      put32(f, at + 8, symbols[i].size);
      f[at + 12] = symbols[i].info;
      // A section index of 0 would mean an undefined symbol; 1 marks these as defined.
      put16(f, at + 14, 1);
    }
    // Section 1: the symbol table, linked to section 2, the string table.
    put32(f, sh + 40 + 4, 2);
    put32(f, sh + 40 + 16, static_cast<std::uint32_t>(sym));
    put32(f, sh + 40 + 20, static_cast<std::uint32_t>(symBytes));
    put32(f, sh + 40 + 24, 2);
    put32(f, sh + 80 + 4, 3);
    put32(f, sh + 80 + 16, static_cast<std::uint32_t>(kStr));
    put32(f, sh + 80 + 20, static_cast<std::uint32_t>(strtab.size()));
    return f;
  }
};

TEST(ElfImage, ReadsSegmentsAndSymbols) {
  const std::vector<std::uint8_t> file = ElfFile{}.build();
  emu::Image image;
  std::string error;
  ASSERT_TRUE(emu::parseElf(file, image, error)) << error;
  EXPECT_EQ(image.entry, 0x10000u);
  ASSERT_EQ(image.segments.size(), 2u);
  EXPECT_EQ(image.segments[0].address, 0x10000u);
  EXPECT_EQ(image.segments[0].flags, emu::kSegmentRead | emu::kSegmentExecute);
  EXPECT_EQ(image.segments[0].bytes, (std::vector<std::uint8_t>{0xE3, 0xA0, 0x00, 0x07, 0xE1, 0x2F, 0xFF, 0x1E}));
  EXPECT_EQ(image.segments[1].memorySize, 0x100u);
  EXPECT_TRUE(image.segments[1].bytes.empty());
  EXPECT_EQ(image.segments[1].flags, emu::kSegmentRead | emu::kSegmentWrite);

  ASSERT_TRUE(image.symbol("_start").has_value());
  EXPECT_EQ(image.symbol("_start")->size, 8u);
  EXPECT_EQ(image.symbol("local")->address, 0x10004u);
  EXPECT_EQ(image.symbol("dup")->address, 0x10004u) << "the global one wins";
  EXPECT_EQ(image.symbol("buf")->size, 64u);
  EXPECT_FALSE(image.symbol("$a").has_value()) << "mapping symbols are left out";
  EXPECT_FALSE(image.symbol("section").has_value());
  EXPECT_FALSE(image.symbol("missing").has_value());
}

TEST(ElfImage, RefusesBrokenFiles) {
  struct Case {
    const char* name;
    std::function<void(std::vector<std::uint8_t>&)> breakIt;
    const char* error;
  };
  const std::size_t ph = ElfFile::kPh;
  // Several values target 32-bit wrap-around: offset 0xFFFFFFFC plus 8 bytes wraps to 4, which
  // would look inside the file, and address 0xFFFFFF80 plus 0x100 ends beyond 4 GiB. Where segment
  // bytes run past the end, the memory size is raised too, so that the file-larger-than-memory
  // error cannot apply instead.
  const Case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, "not an ELF file"},
      {"short header", [](auto& f) { f.resize(40); }, "not an ELF file"},
      {"bad magic", [](auto& f) { f[1] = 'X'; }, "not an ELF file"},
      {"64-bit", [](auto& f) { f[4] = 2; }, "not a 32-bit ELF file"},
      {"little-endian", [](auto& f) { f[5] = 1; }, "not a big-endian ELF file"},
      {"relocatable", [](auto& f) { put16(f, 16, 1); }, "not an executable ELF file"},
      {"not ARM", [](auto& f) { put16(f, 18, 3); }, "not an ARM ELF file"},
      {"no program headers", [](auto& f) { put16(f, 44, 0); }, "no program headers"},
      {"program headers past the end", [](auto& f) { put32(f, 28, 0xFFFFFFF0); }, "program headers lie outside"},
      {"segment bytes past the end", [ph](auto& f) { put32(f, ph + 16, 0x10000); put32(f, ph + 20, 0x10000); },
       "contents lie outside"},
      {"segment offset wraps", [ph](auto& f) { put32(f, ph + 4, 0xFFFFFFFC); }, "contents lie outside"},
      {"more file bytes than memory", [ph](auto& f) { put32(f, ph + 20, 4); }, "more file bytes than memory"},
      {"segment past 4 GiB", [ph](auto& f) { put32(f, ph + 32 + 8, 0xFFFFFF80); }, "past 4 GiB"},
      {"no load segment", [ph](auto& f) { put32(f, ph, 6); put32(f, ph + 32, 4); }, "no load segment"},
      {"section headers past the end", [](auto& f) { put16(f, 48, 200); }, "section headers lie outside"},
      {"symbol table past the end", [](auto& f) {
         // The three 40-byte section headers end the file, so their start is found from its size,
         // whatever the symbols are.
         const std::size_t sh = f.size() - 3 * 40;
         put32(f, sh + 40 + 20, 0x7FFFFFF0);
       },
       "symbol table lies outside"},
      {"string table link out of range", [](auto& f) { put32(f, f.size() - 3 * 40 + 40 + 24, 9); },
       "names no string table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a newly built file, so no damage carries over to the next.
    std::vector<std::uint8_t> file = ElfFile{}.build();
    c.breakIt(file);
    emu::Image image;
    std::string error;
    EXPECT_FALSE(emu::parseElf(file, image, error));
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(ElfImage, MissingFileIsAnError) {
  emu::Image image;
  std::string error;
  EXPECT_FALSE(emu::readElf("/nonexistent/stress_raw_read.elf", image, error));
  EXPECT_NE(error.find("cannot open /nonexistent/stress_raw_read.elf"), std::string::npos) << error;
}

// The tool's image as the target build links it: code, constants and zero-filled static storage,
// no initialised writable data, nothing both writable and executable.
TEST(ElfImage, ToolImageLayout) {
  emu::Image image;
  std::string error;
  ASSERT_TRUE(emu::readElf(emu_test::kToolImage, image, error))
      << error << " (the target preset builds the image: scripts/build.sh target)";
  EXPECT_EQ(image.entry, image.symbol("_start")->address);
  int writable = 0;
  // The segment flags are checked one by one, while the count after the loop requires exactly one
  // writable segment.
  for (const emu::Segment& s : image.segments) {
    EXPECT_FALSE((s.flags & emu::kSegmentWrite) && (s.flags & emu::kSegmentExecute)) << std::hex << s.address;
    if (s.flags & emu::kSegmentWrite) {
      ++writable;
      EXPECT_TRUE(s.bytes.empty()) << "initialised writable data at 0x" << std::hex << s.address;
      // The limit is the last address allowed, hence the + 1 against an end that is exclusive. The
      // sum is taken in 64 bits so that a segment reaching the top of memory cannot wrap to a
      // small value and pass.
      EXPECT_LE(std::uint64_t{s.address} + s.memorySize, std::uint64_t{dvd::WORD_STORE_LIMIT} + 1)
          << "static storage above the word-store region";
    }
  }
  EXPECT_EQ(writable, 1);
}

} // namespace
