// tools/install_layout.h - where the installed programs find the files installed with them.
#ifndef TOOLS_INSTALL_LAYOUT_H
#define TOOLS_INSTALL_LAYOUT_H

#include <string>

namespace tools {

// The word `--target` takes for the image installed with the programs.
inline constexpr const char* kDefaultTarget = "default";

// The tool's ARM image installed with this program: PREFIX/share/varn/stress_raw_read.elf for a
// program in PREFIX/bin, found from the program's own location (symbolic links resolved), so an
// installed tree can be moved as a whole. The build tree holds a copy in the same place relative to
// its programs. Empty, with the reason in `error`, when the program's location cannot be read.
std::string defaultTargetImage(std::string& error);

} // namespace tools

#endif // TOOLS_INSTALL_LAYOUT_H
