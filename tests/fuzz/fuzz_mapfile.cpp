// tests/fuzz/fuzz_mapfile.cpp - libFuzzer target: the strict mapfile reader. Whatever it accepts is a
// list of contiguous blocks of positive size within 2^63 - 1, which the mapfile writer writes back
// as a map that reads as the same blocks; whatever it refuses, it refuses with one line naming the
// line at fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "report/mapfile.h"
#include "sim/defect_disc.h"

namespace {

void require(bool holds) {
  if (!holds) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  sim::DefectMap map;
  std::string error;
  if (!sim::parseDefectMap(text, map, error)) {
    require(!error.empty() && error.find('\n') == std::string::npos);
    require(map.blocks.empty());
    return 0;
  }
  std::vector<report::MapBlock> blocks;
  for (std::size_t i = 0; i < map.blocks.size(); ++i) {
    const sim::MapArea& b = map.blocks[i];
    require(b.begin < b.end && b.end <= 0x7FFFFFFFFFFFFFFFu);
    require(i == 0 || map.blocks[i - 1].end == b.begin);
    blocks.push_back(report::MapBlock{b.begin, b.end - b.begin, b.status});
  }
  sim::DefectMap again;
  std::ostringstream clean;
  report::writeMapfile(report::MapHeader{"fuzz", "fuzz", "then", "now", "op"}, 0, '+', blocks, clean);
  require(sim::parseDefectMap(clean.str(), again, error));
  // The command line as mapCommandLine writes it stays one comment whatever the input's words.
  const char* words[] = {"varn-log", text.c_str()};
  require(report::mapCommandLine(2, words).find('\n') == std::string::npos);
  require(again.blocks.size() == map.blocks.size());
  for (std::size_t i = 0; i < again.blocks.size(); ++i) {
    require(again.blocks[i].begin == map.blocks[i].begin && again.blocks[i].end == map.blocks[i].end &&
            again.blocks[i].status == map.blocks[i].status);
  }
  return 0;
}
