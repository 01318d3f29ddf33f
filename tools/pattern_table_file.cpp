// tools/pattern_table_file.cpp - the installed pattern table, checked against this build's digest.
#include "tools/pattern_table_file.h"

#include "report/pattern_table_digest.h" // kBuiltPatternTableDigest, written by the table's maker
#include "tools/package.h"               // installedData, kPatternTableFile

namespace tools {

bool loadInstalledPatternTable(report::PatternTable& table, std::string& error) {
  std::string path;
  if (!installedData(kPatternTableFile, path, error)) return false;
  std::string why;
  if (table.load(path, report::kBuiltPatternTableDigest, why)) return true;
  error = "the pattern table \"" + path + "\" cannot be used (" + why + ")";
  return false;
}

} // namespace tools
