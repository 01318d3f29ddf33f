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

report::ToolInfo toolInfo(const char* program) {
  report::ToolInfo info{program, VARN_VERSION, VARN_COMMIT, false};
  static constexpr const char kLocalChanges[] = " with local changes";
  const std::size_t note = info.commit.find(kLocalChanges);
  if (note != std::string::npos) {
    info.commit.erase(note);
    info.localChanges = true;
  }
  return info;
}

} // namespace tools
