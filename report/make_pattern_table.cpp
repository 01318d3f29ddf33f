// report/make_pattern_table.cpp - the build step that makes the pattern table and the header that
// gives varn-log the table's SHA-256: make-pattern-table TABLE DIGEST_HEADER.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "report/pattern_table.h"

namespace {

// Writes `content` to `path` through a temporary file beside it, so a stopped build never leaves a
// half-written table; an unchanged header keeps its time, so nothing that includes it is rebuilt.
bool writeFile(const std::string& path, const std::string& content, bool keepIfSame) {
  if (keepIfSame) {
    std::ifstream old(path, std::ios::binary);
    std::ostringstream held;
    held << old.rdbuf();
    if (old && held.str() == content) return true;
  }
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush()) return false;
  }
  std::error_code failure;
  std::filesystem::rename(temporary, path, failure);
  return !failure;
}

std::string digestHeader(const report::TableDigest& digest) {
  std::string text =
      "// The SHA-256 of the pattern table this build made (written by make-pattern-table).\n"
      "#ifndef REPORT_PATTERN_TABLE_DIGEST_H\n#define REPORT_PATTERN_TABLE_DIGEST_H\n\n"
      "#include \"report/pattern_table.h\" // TableDigest\n\n"
      "namespace report {\ninline constexpr TableDigest kBuiltPatternTableDigest = {";
  char byte[8];
  for (std::size_t i = 0; i < digest.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%s0x%02x", i == 0 ? "" : ", ", digest[i]);
    text += byte;
  }
  text += "};\n} // namespace report\n\n#endif // REPORT_PATTERN_TABLE_DIGEST_H\n";
  return text;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-pattern-table TABLE DIGEST_HEADER\n");
    return 2;
  }
  const std::vector<std::uint8_t> table = report::makePatternTable();
  const std::string bytes(table.begin(), table.end());
  if (!writeFile(argv[1], bytes, false)) {
    std::fprintf(stderr, "make-pattern-table: cannot write %s\n", argv[1]);
    return 1;
  }
  if (!writeFile(argv[2], digestHeader(report::tableDigest(table.data(), table.size())), true)) {
    std::fprintf(stderr, "make-pattern-table: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
