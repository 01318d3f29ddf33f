// emu/elf_image.h - the target image as the runner loads it: load segments and symbols of an ELF32
// big-endian ARM executable.
#ifndef EMU_ELF_IMAGE_H
#define EMU_ELF_IMAGE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace emu {

// Access rights of a segment, as the ELF program header's p_flags give them.
constexpr std::uint32_t kSegmentExecute = 1;
constexpr std::uint32_t kSegmentWrite = 2;
constexpr std::uint32_t kSegmentRead = 4;

// One PT_LOAD segment: `bytes` are its file contents; the rest, up to memorySize, is zero-filled
// storage that the image leaves to the loader.
struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memorySize = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> bytes;
};

struct Symbol {
  std::uint32_t address = 0;
  std::uint32_t size = 0;
};

struct Image {
  std::uint32_t entry = 0;
  std::vector<Segment> segments;
  // Function, object and untyped symbols by name (ARM mapping symbols such as $a left out). A global
  // name wins over a local one of the same name.
  std::map<std::string, Symbol> symbols;

  std::optional<Symbol> symbol(const std::string& name) const;
  // The n-byte big-endian value (n of 2 or 4) at `address` as the loader places it; false unless one
  // segment loads all its bytes.
  bool read(std::uint32_t address, unsigned n, std::uint32_t& value) const;
};

// Parses an executable ELF32, big-endian, for ARM. On failure returns false with a one-line reason
// in `error`; every offset and size in the file is checked against the file before use.
bool parseElf(const std::vector<std::uint8_t>& file, Image& image, std::string& error);
bool readElf(const std::string& path, Image& image, std::string& error);

} // namespace emu

#endif // EMU_ELF_IMAGE_H
