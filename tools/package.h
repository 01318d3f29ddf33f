// tools/package.h - what every program knows of its package: the version line it prints for
// --version, and where the files installed with it lie.
#ifndef TOOLS_PACKAGE_H
#define TOOLS_PACKAGE_H

#include <string>

#include "report/check_context.h" // ToolInfo

namespace tools {

// "PROGRAM VERSION", followed by " (commit HASH)" when built from a git checkout, with
// " with local changes" inside the parentheses when tracked files differed from that commit.
std::string versionLine(const char* program);

// The same facts for a report: the program, the version, the commit (without the note of local
// changes, which is its own field).
report::ToolInfo toolInfo(const char* program);

// The word `--target` takes for the image installed with the programs.
inline constexpr const char* kDefaultTarget = "default";

// The image a `--target` value names, into `image`: the value itself, or for kDefaultTarget the
// tool's ARM image installed with this program, PREFIX/lib/varn/stress_raw_read.elf for a program
// in PREFIX/bin (the folder is the build's DVD_INSTALL_IMAGEDIR). That one is found from the
// program's own location (symbolic links resolved), so an installed tree can be moved as a whole;
// the build tree holds a copy in the same place relative to its programs. False, with the reason in `error`, when the program's location cannot be read, or
// for kDefaultTarget in a build made without the image (the reason says how to get one).
bool targetImage(const std::string& value, std::string& image, std::string& error);

// The file `name` among the data installed with this program, into `path`: PREFIX/lib/varn/NAME
// for a program in PREFIX/bin (the image's folder), found from the program's own location as the
// image is. False, with the reason in `error`, when the program's location cannot be read.
bool installedData(const std::string& name, std::string& path, std::string& error);

// The verified table of the loop's sections and their pattern digests (report/pattern_table.h).
inline constexpr const char* kPatternTableFile = "pattern_table.bin";

} // namespace tools

#endif // TOOLS_PACKAGE_H
