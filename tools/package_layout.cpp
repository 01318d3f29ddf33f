// tools/package_layout.cpp - the installed files' places, relative to the running program.
#include <filesystem>
#include <system_error>

#include "tools/package.h"

namespace tools {

bool installedData(const std::string& name, std::string& path, std::string& error) {
  // The program's own path from the kernel, so neither the working folder nor argv[0] matters.
  std::error_code failure;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failure);
  if (failure) {
    error = "cannot find the program's own location (/proc/self/exe): " + failure.message();
    return false;
  }
  path = (program.parent_path() / VARN_IMAGE_FROM_BIN / name).lexically_normal().string();
  return true;
}

bool targetImage(const std::string& value, std::string& image, std::string& error) {
  if (value != kDefaultTarget) {
    image = value;
    return true;
  }
#ifdef VARN_NO_IMAGE
  error = "this build has no ARM image of the tool (configured with -DDVD_ARM_IMAGE=OFF): give --target the "
          "image's path, install the package that carries it, or build it with the cross toolchain "
          "(scripts/setup.sh run, then configure with -DDVD_ARM_IMAGE=ON)";
  return false;
#else
  return installedData("stress_raw_read.elf", image, error);
#endif
}

} // namespace tools
