// tools/package_version.cpp - the version line, from the header the build writes (varn_version.h).
#include "tools/package.h"

#include "varn_version.h" // VARN_VERSION, VARN_COMMIT

namespace tools {

std::string versionLine(const char* program) {
  std::string line = std::string(program) + " " + VARN_VERSION;
  const std::string commit = VARN_COMMIT;
  if (!commit.empty()) line += " (commit " + commit + ")";
  return line;
}

} // namespace tools
