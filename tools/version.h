// tools/version.h - the version line every program prints for --version.
#ifndef TOOLS_VERSION_H
#define TOOLS_VERSION_H

#include <string>

namespace tools {

// "PROGRAM VERSION", followed by " (commit HASH)" when built from a git checkout, with
// " with local changes" inside the parentheses when tracked files differed from that commit.
std::string versionLine(const char* program);

} // namespace tools

#endif // TOOLS_VERSION_H
