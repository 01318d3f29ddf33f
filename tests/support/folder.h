// tests/support/folder.h - the names in a folder, for tests that check what a run left behind.
#ifndef TESTS_SUPPORT_FOLDER_H
#define TESTS_SUPPORT_FOLDER_H

#include <dirent.h> // opendir, readdir

#include <set>
#include <string>

namespace test_support {

// The names of the entries of folder, without "." and "..", in order; empty when it cannot be read.
inline std::set<std::string> folderEntries(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

} // namespace test_support

#endif // TESTS_SUPPORT_FOLDER_H
