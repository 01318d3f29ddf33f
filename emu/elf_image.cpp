// emu/elf_image.cpp - reads the load segments and the symbol table of the target's ELF image.
#include "emu/elf_image.h"

#include <fstream>
#include <iterator>

#include "sim/byte_order.h" // loadBigWord

namespace emu {

namespace {

// Turns the bytes of a file into an Image. readElf loads the file whole and parseElf checks the
// identification, type and machine fields; readSegments then fills the segments and readSymbols
// the name map. Each step stops at its first failure and leaves the reason in `error`, with the
// image possibly partly filled. Segment contents and names are copied out, so Image::symbol and
// Image::read work without the file buffer.
constexpr std::uint16_t kTypeExecutable = 2;  // ET_EXEC
constexpr std::uint16_t kMachineArm = 40;     // EM_ARM
constexpr std::uint32_t kProgramLoad = 1;     // PT_LOAD
constexpr std::uint32_t kSectionSymbols = 2;  // SHT_SYMTAB
constexpr std::size_t kHeaderBytes = 52;
constexpr std::size_t kProgramHeaderBytes = 32;
constexpr std::size_t kSectionHeaderBytes = 40;
constexpr std::size_t kSymbolBytes = 16;

// Big-endian fields of the file, with every access bounds-checked.
class Reader {
 public:
  explicit Reader(const std::vector<std::uint8_t>& file) : file_(file) {}

  // The size minus `offset` is formed only once `offset` is known to fit, so neither test can
  // wrap, however large the arguments.
  bool has(std::uint64_t offset, std::uint64_t n) const { return offset <= file_.size() && n <= file_.size() - offset; }
  // This and the other plain accessors index unchecked: the caller must first have put the range
  // through has().
  std::uint8_t u8(std::size_t offset) const { return file_[offset]; }
  std::uint16_t u16(std::size_t offset) const {
    return static_cast<std::uint16_t>(file_[offset] << 8 | file_[offset + 1]);
  }
  std::uint32_t u32(std::size_t offset) const { return sim::loadBigWord(file_.data() + offset); }
  // The NUL-terminated name at `offset` within a string table of `size` bytes at `table`.
  bool name(std::size_t table, std::size_t size, std::size_t offset, std::string& out) const {
    // Expects the table's range to be checked already. A name that reaches the table's end without
    // a NUL is refused, leaving its partial text in `out`.
    if (offset >= size) return false;
    out.clear();
    for (std::size_t i = table + offset; i < table + size; ++i) {
      if (file_[i] == 0) return true;
      out.push_back(static_cast<char>(file_[i]));
    }
    return false;
  }
  const std::uint8_t* at(std::size_t offset) const { return file_.data() + offset; }

 private:
  // Held by reference: the file's bytes must outlive the Reader.
  const std::vector<std::uint8_t>& file_;
};

bool fail(std::string& error, const std::string& why) {
  error = why;
  return false;
}

bool readSegments(const Reader& r, Image& image, std::string& error) {
  const std::uint32_t phoff = r.u32(28);
  const std::uint16_t phentsize = r.u16(42);
  const std::uint16_t phnum = r.u16(44);
  if (phnum == 0) return fail(error, "the image has no program headers");
  // Widened because 65535 * 65535 would overflow int. Entries larger than 32 bytes are accepted,
  // and the loop steps by the file's own entry size.
  if (phentsize < kProgramHeaderBytes || !r.has(phoff, std::uint64_t{phentsize} * phnum))
    return fail(error, "the program headers lie outside the file");
  for (std::uint16_t i = 0; i < phnum; ++i) {
    const std::size_t ph = phoff + std::size_t{phentsize} * i;
    if (r.u32(ph) != kProgramLoad) continue;
    const std::uint32_t offset = r.u32(ph + 4);
    const std::uint32_t vaddr = r.u32(ph + 8);
    const std::uint32_t filesz = r.u32(ph + 16);
    const std::uint32_t memsz = r.u32(ph + 20);
    const std::uint32_t flags = r.u32(ph + 24);
    // Empty segments are dropped before the other checks, so an image with nothing but empty ones
    // fails below as having no load segment.
    if (memsz == 0) continue;
    if (filesz > memsz) return fail(error, "a load segment holds more file bytes than memory");
    // Summed in 64 bits: 0xFFFFF000 + 0x1000 gives exactly 0x100000000 and is accepted, where a
    // 32-bit sum would wrap to 0.
    if (std::uint64_t{vaddr} + memsz > 0x100000000ull) return fail(error, "a load segment runs past 4 GiB");
    if (!r.has(offset, filesz)) return fail(error, "a load segment's contents lie outside the file");
    Segment s;
    s.address = vaddr;
    s.memorySize = memsz;
    s.flags = flags & (kSegmentRead | kSegmentWrite | kSegmentExecute);
    // Only the file's part is stored: with filesz 0x1000 and memsz 0x3000 the last 0x2000 bytes
    // exist in memorySize alone.
    s.bytes.assign(r.at(offset), r.at(offset) + filesz);
    image.segments.push_back(std::move(s));
  }
  if (image.segments.empty()) return fail(error, "the image has no load segment");
  return true;
}

// The symbol table is optional for loading; without it the runner finds none of its landmarks.
bool readSymbols(const Reader& r, Image& image, std::string& error) {
  const std::uint32_t shoff = r.u32(32);
  const std::uint16_t shentsize = r.u16(46);
  const std::uint16_t shnum = r.u16(48);
  if (shoff == 0 || shnum == 0) return true;
  if (shentsize < kSectionHeaderBytes || !r.has(shoff, std::uint64_t{shentsize} * shnum))
    return fail(error, "the section headers lie outside the file");
  std::map<std::string, bool> global;  // name -> its kept entry is a global one
  for (std::uint16_t i = 0; i < shnum; ++i) {
    const std::size_t sh = shoff + std::size_t{shentsize} * i;
    if (r.u32(sh + 4) != kSectionSymbols) continue;
    const std::uint32_t offset = r.u32(sh + 16);
    const std::uint32_t size = r.u32(sh + 20);
    const std::uint32_t link = r.u32(sh + 24);
    // The linked header is read next without a check of its own; an index below shnum keeps it
    // inside the header table checked above.
    if (link >= shnum) return fail(error, "the symbol table names no string table");
    const std::size_t strSh = shoff + std::size_t{shentsize} * link;
    const std::uint32_t strOffset = r.u32(strSh + 16);
    const std::uint32_t strSize = r.u32(strSh + 20);
    if (!r.has(offset, size) || !r.has(strOffset, strSize)) return fail(error, "the symbol table lies outside the file");
    // Runs only while a whole entry fits: a size of 40 gives entries at 0 and 16, and the last 8
    // bytes are ignored.
    for (std::size_t s = offset; s + kSymbolBytes <= std::size_t{offset} + size; s += kSymbolBytes) {
      const std::uint8_t info = r.u8(s + 12);
      const unsigned type = info & 15u;
      const bool isGlobal = (info >> 4) != 0;  // global or weak
      if (type > 2) continue;                  // only NOTYPE, OBJECT and FUNC name places in memory
      if (r.u16(s + 14) == 0) continue;        // undefined: names no place in this image
      std::string name;
      // A name that is unusable skips its symbol and does not fail the load.
      if (!r.name(strOffset, strSize, r.u32(s), name) || name.empty() || name[0] == '$') continue;
      const auto known = global.find(name);
      // A later entry replaces the kept one only when it is global and the kept one is local;
      // otherwise the first stays. For local, global, global the second is kept.
      if (known != global.end() && (known->second || !isGlobal)) continue;
      image.symbols[name] = Symbol{r.u32(s + 4), r.u32(s + 8)};
      global[name] = isGlobal;
    }
  }
  return true;
}

} // namespace

std::optional<Symbol> Image::symbol(const std::string& name) const {
  const auto it = symbols.find(name);
  if (it == symbols.end()) return std::nullopt;
  return it->second;
}

bool Image::read(std::uint32_t address, unsigned n, std::uint32_t& value) const {
  for (const Segment& s : segments) {
    // The whole range must lie in this one segment; a value straddling two is not found, and
    // `value` is then left untouched.
    if (address < s.address || std::uint64_t{address} + n > std::uint64_t{s.address} + s.memorySize) continue;
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
      const std::size_t at = address - s.address + i;
      // Bytes past the file contents count as zero: with only 0x12 0x34 stored in a 4-byte
      // segment, n = 4 builds 0x12, 0x1234, 0x123400 and 0x12340000.
      value = value << 8 | (at < s.bytes.size() ? s.bytes[at] : 0u);
    }
    return true;
  }
  return false;
}

bool parseElf(const std::vector<std::uint8_t>& file, Image& image, std::string& error) {
  // Clears whatever an earlier parse left, since the readers only add to the image.
  image = Image{};
  const Reader r(file);
  // The length test comes first and covers all the fixed header fields read from here on, in the
  // two readers as well.
  if (!r.has(0, kHeaderBytes) || r.u8(0) != 0x7F || r.u8(1) != 'E' || r.u8(2) != 'L' || r.u8(3) != 'F')
    return fail(error, "not an ELF file");
  if (r.u8(4) != 1) return fail(error, "not a 32-bit ELF file");
  if (r.u8(5) != 2) return fail(error, "not a big-endian ELF file");
  if (r.u16(16) != kTypeExecutable) return fail(error, "not an executable ELF file");
  if (r.u16(18) != kMachineArm) return fail(error, "not an ARM ELF file");
  image.entry = r.u32(24);
  return readSegments(r, image, error) && readSymbols(r, image, error);
}

bool readElf(const std::string& path, Image& image, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(error, "cannot open " + path);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(error, "cannot read " + path);
  if (!parseElf(file, image, error)) return fail(error, path + ": " + error);
  return true;
}

} // namespace emu
