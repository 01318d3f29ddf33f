// report/atomic_file.cpp - temporary file in the target's folder, written, flushed, renamed.
#include "report/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits> // PATH_MAX
#include <cstdlib> // realpath
#include <cstring>
#include <sstream>

namespace report {

namespace {

// Writes all of bytes to fd; 0, or the errno of the write that failed.
int writeAll(int fd, const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// Opens without blocking (a pipe with no reader is an error, not a hang), then writes normally.
bool writeInPlace(const std::string& path, const std::string& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "report file \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int failure = writeAll(fd, bytes);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "report file \"" + path + "\": " + std::strerror(failure);
    return false;
  }
  return true;
}

// The file a symbolic link names (resolved), or path itself when it is no link.
std::string linkTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

bool writeFileAtomically(const std::string& path, const std::function<void(std::ostream&)>& write,
                         std::string& error) {
  std::ostringstream text;
  write(text);
  const std::string bytes = text.str();

  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error = "report file \"" + path + "\": is a directory";
    return false;
  }
  // A device or a pipe (/dev/null, /dev/stdout) is written in place: renaming over it would put a
  // plain file where the device node was.
  if (exists && !S_ISREG(info.st_mode)) return writeInPlace(path, bytes, error);
  // A link to a report is followed, so the report is replaced and the link kept.
  const std::string target = linkTarget(path);
  // The same folder as the target, so the rename stays within one file system.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = "report file \"" + path + "\": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; a report gets the usual mode for new files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);

  int failure = writeAll(fd, bytes);
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure == 0 && ::rename(temp.c_str(), target.c_str()) != 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    error = "report file \"" + path + "\": " + std::strerror(failure);
    return false;
  }
  return true;
}

bool reportPathUsable(const std::string& path, const std::string& label, std::string& error) {
  struct stat info {};
  const bool exists = ::stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) {
    error = label + " \"" + path + "\": is a directory";
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {  // a device or pipe, written in place
    if (::access(path.c_str(), W_OK) == 0) return true;
    error = label + " \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  const std::string target = linkTarget(path);  // the temporary file goes beside the link's file
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    error = label + " \"" + path + "\": cannot write in \"" + dir + "\": " + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// The path with its folder resolved (links, "." and ".."), the last name as given; the path as given
// when the folder cannot be resolved.
std::string resolvedFolderAndName(const std::string& path) {
  std::string folder, name;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
  } else {
    folder = slash == 0 ? "/" : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
  char resolved[PATH_MAX];
  if (name.empty() || name == "." || name == ".." || ::realpath(folder.c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + name;
}

} // namespace

bool sameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat infoA {}, infoB {};
  if (::stat(a.c_str(), &infoA) == 0 && ::stat(b.c_str(), &infoB) == 0) {
    return infoA.st_dev == infoB.st_dev && infoA.st_ino == infoB.st_ino;
  }
  return resolvedFolderAndName(a) == resolvedFolderAndName(b);
}

std::string reportClash(const std::vector<NamedFile>& reports, const std::vector<NamedFile>& inputs) {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const NamedFile& r = reports[i];
    if (r.path.empty()) continue;
    const auto clash = [&](const NamedFile& other) {
      return r.what + " \"" + r.path + "\" is the same file as " + other.what + " \"" + other.path +
             "\": a report needs a file of its own";
    };
    for (const NamedFile& in : inputs) {
      if (!in.path.empty() && sameFile(r.path, in.path)) return clash(in);
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (!reports[j].path.empty() && sameFile(r.path, reports[j].path)) return clash(reports[j]);
    }
  }
  return "";
}

NamedFile standardOutputFile() {
  struct stat info {};
  if (::fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {"/dev/stdout", "standard output"};
}

} // namespace report
