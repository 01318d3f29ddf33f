// report/atomic_file.cpp - temporary file in the target's folder, written, flushed, renamed; the
// checks made on output names before anything is read or written.
#include "report/atomic_file.h"

#include <fcntl.h>    // open, fcntl
#include <sys/stat.h> // stat, lstat, fchmod, umask
#include <unistd.h>   // write, readlink, unlink, fsync, access

#include <cerrno>
#include <climits> // PATH_MAX, NAME_MAX
#include <csignal> // std::sig_atomic_t
#include <cstdlib> // realpath, mkstemp
#include <cstring>
#include <sstream>

namespace report {

int writeAll(int fd, const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t done = ::write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += done;
    n -= static_cast<std::size_t>(done);
  }
  return 0;
}

std::string writeTarget(const std::string& path) {
  std::string at = path;
  // As many links as the system itself follows before it calls the chain a loop.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return at;
    char text[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), text, sizeof text - 1);
    if (n <= 0) return at;
    std::string next(text, static_cast<std::size_t>(n));
    const std::size_t slash = at.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    at = next;
  }
  return at;
}

namespace {

// The temporary files not yet committed, as plain arrays a signal handler can read.
constexpr int kPendingSlots = 4;
char pendingNames[kPendingSlots][PATH_MAX];
volatile std::sig_atomic_t pendingUsed[kPendingSlots] = {};

std::string errnoText(int error) { return std::strerror(error); }

} // namespace

void AtomicFile::removeUnfinished() {
  for (int i = 0; i < kPendingSlots; ++i) {
    if (pendingUsed[i]) ::unlink(pendingNames[i]);
  }
}

int AtomicFile::create(const std::string& path) {
  discard();
  target_ = writeTarget(path);
  const std::size_t slash = target_.rfind('/');
  folder_ = slash == std::string::npos ? "." : target_.substr(0, slash == 0 ? 1 : slash);
  std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // ".NAME.partial-XXXXXX" must itself be a legal name: a long NAME gives up its end.
  constexpr std::size_t kDecoration = 1 + std::char_traits<char>::length(".partial-XXXXXX");
  if (base.size() + kDecoration > NAME_MAX) base.resize(NAME_MAX - kDecoration);
  const std::string temp = (slash == std::string::npos ? std::string() : folder_ + "/") + "." + base + ".partial-XXXXXX";
  slot_ = -1;
  for (int i = 0; i < kPendingSlots && slot_ < 0; ++i) {
    if (!pendingUsed[i]) slot_ = i;
  }
  if (slot_ < 0) return fail(Step::Create, EMFILE);
  if (temp.size() >= PATH_MAX) return fail(Step::Create, ENAMETOOLONG);
  std::memcpy(pendingNames[slot_], temp.c_str(), temp.size() + 1);
  fd_ = ::mkstemp(pendingNames[slot_]);
  if (fd_ < 0) {
    const int error = errno;
    slot_ = -1;
    return fail(Step::Create, error);
  }
  pendingUsed[slot_] = 1;
  return 0;
}

int AtomicFile::commit() {
  // mkstemp makes the file private; the output gets the usual mode for new files.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0) return fail(Step::Mode, errno);
  if (::fsync(fd_) != 0) return fail(Step::Flush, errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail(Step::Close, errno);
  if (::rename(pendingNames[slot_], target_.c_str()) != 0) return fail(Step::Rename, errno);
  pendingUsed[slot_] = 0;
  slot_ = -1;
  return 0;
}

int AtomicFile::fail(Step step, int error) {
  step_ = step;
  discard();
  return error;
}

void AtomicFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (slot_ >= 0) {
    ::unlink(pendingNames[slot_]);
    pendingUsed[slot_] = 0;
  }
  slot_ = -1;
}

namespace {

// Opens without blocking (a pipe with no reader is an error, not a hang), then writes normally.
bool writeInPlace(const std::string& path, const std::string& bytes, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "report file \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int failure = writeAll(fd, bytes.data(), bytes.size());
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    error = "report file \"" + path + "\": " + std::strerror(failure);
    return false;
  }
  return true;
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
  AtomicFile file;
  int failure = file.create(path);
  if (failure != 0) {
    error = "report file \"" + path + "\": cannot create a temporary file beside it: " + errnoText(failure);
    return false;
  }
  failure = writeAll(file.fd(), bytes.data(), bytes.size());
  if (failure == 0) failure = file.commit();
  if (failure != 0) {
    error = "report file \"" + path + "\": " + errnoText(failure);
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
  if (exists && S_ISFIFO(info.st_mode)) {
    // Opening a FIFO for writing waits for a reader: without one the program would block, only at
    // the end of its work, or for ever. The descriptor stays open (never closed here), so a
    // reader's end of file comes after the report, not after this check.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return true;
    error = label + " \"" + path + "\": " + (errno == ENXIO ? "is a FIFO (named pipe) with no reader" : errnoText(errno));
    return false;
  }
  if (exists && !S_ISREG(info.st_mode)) {  // a device, written in place
    if (::access(path.c_str(), W_OK) == 0) return true;
    error = label + " \"" + path + "\": " + std::strerror(errno);
    return false;
  }
  const std::string target = writeTarget(path);  // the temporary file goes beside the link's file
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

NamedFile standardInputFile() {
  struct stat info {};
  if (::fstat(STDIN_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {"/dev/stdin", "standard input"};
}

} // namespace report
