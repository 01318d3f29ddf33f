// tools/pattern_table_file.h - the build's pattern table as the programs find it: installed beside
// the ARM image (the build tree holds it in the same place), checked against the SHA-256 that this
// program was built with.
#ifndef TOOLS_PATTERN_TABLE_FILE_H
#define TOOLS_PATTERN_TABLE_FILE_H

#include <string>

#include "report/pattern_table.h"

namespace tools {

// Loads the table installed with this program into `table`. False, with one line naming the file
// and why it cannot be used in `error`, when it is missing, damaged or another build's.
bool loadInstalledPatternTable(report::PatternTable& table, std::string& error);

} // namespace tools

#endif // TOOLS_PATTERN_TABLE_FILE_H
