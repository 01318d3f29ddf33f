// tools/input_file.cpp - a file named on the command line, checked before the program reads it.
#include "tools/input_file.h"

#include <fcntl.h>     // open, fcntl
#include <linux/fs.h>  // BLKGETSIZE64
#include <sys/ioctl.h> // ioctl
#include <sys/stat.h>  // stat, fstat
#include <unistd.h>    // pread, lseek, close, isatty

#include <cerrno>
#include <cstring> // std::strerror

namespace tools {

namespace {

// The reason a file of this mode is refused, or "" when it is of an accepted type.
std::string refusedType(mode_t mode, const InputRules& rules) {
  const char* type = nullptr;
  if (S_ISREG(mode)) return {};
  if (S_ISBLK(mode)) {
    if (rules.blockDevice) return {};
    type = "a block device";
  } else if (S_ISDIR(mode)) {
    type = "a directory";
  } else if (S_ISFIFO(mode) || S_ISCHR(mode)) {
    if (rules.streams) return {};
    type = S_ISFIFO(mode) ? "a FIFO (named pipe)" : "a character device";
  } else if (S_ISSOCK(mode)) {
    type = "a socket";
  } else {
    type = "not a regular file";
  }
  return std::string("is ") + type + ", not " + rules.expected;
}

std::string errnoText(int error) { return std::strerror(error); }

} // namespace

InputRules discImageRules() {
  InputRules rules;
  rules.label = "disc image";
  rules.option = "--disc";
  rules.expected = "a regular file or block device";
  rules.blockDevice = true;
  return rules;
}

std::optional<InputFile> InputFile::open(const std::string& path, const InputRules& rules, std::string& error) {
  if (path.empty()) {
    error = (rules.option.empty() ? rules.label : rules.option) + ": the file name is empty";
    return std::nullopt;
  }
  const std::string name = rules.label + " \"" + path + "\": ";
  auto refuse = [&](const std::string& why) {
    error = name + why;
    return std::nullopt;
  };

  // The type comes from the name first: opening a FIFO would wait for a writer, and opening a
  // device may have effects of its own.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return refuse(errnoText(errno));
  if (std::string why = refusedType(info.st_mode, rules); !why.empty()) return refuse(why);

  // Non-blocking, should the name have been replaced by a FIFO since; the descriptor's own type
  // decides from here on. A FIFO that is accepted is opened as a reader of a pipe opens it.
  const int blocking = rules.streams && S_ISFIFO(info.st_mode) ? 0 : O_NONBLOCK;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | blocking | O_NOCTTY);
  if (fd < 0) return refuse(errnoText(errno));
  InputFile file(fd, InputType::RegularFile, 0);
  if (::fstat(fd, &info) != 0) return refuse(errnoText(errno));
  if (std::string why = refusedType(info.st_mode, rules); !why.empty()) return refuse(why);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return refuse(errnoText(errno));

  if (S_ISCHR(info.st_mode) && rules.terminalsOnly && ::isatty(fd) == 0) {
    return refuse("is a character device that is not a terminal (a serial console), not a log");
  }
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
    file.type_ = InputType::Stream;  // nothing to probe: a read would take what the stream holds
    return file;
  }
  if (S_ISBLK(info.st_mode)) {
    file.type_ = InputType::BlockDevice;
    std::uint64_t bytes = 0;
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
      file.size_ = bytes;
    } else {
      const off_t end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) return refuse("cannot tell the block device's size: " + errnoText(errno));
      file.size_ = static_cast<std::uint64_t>(end);
    }
  } else {
    file.size_ = static_cast<std::uint64_t>(info.st_size);
  }
  if (file.size_ > rules.maxSize) {
    return refuse("is " + std::to_string(file.size_) + " bytes, over the limit of " + std::to_string(rules.maxSize) +
                  " bytes");
  }

  // A file that opens may still refuse to be read (an I/O error, a file system that forbids it).
  std::uint8_t probe = 0;
  if (file.size_ > 0) {
    ssize_t got;
    do {
      got = ::pread(fd, &probe, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return refuse("cannot be read: " + errnoText(errno));
  }
  return file;
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), type_(other.type_), size_(other.size_) {
  other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    type_ = other.type_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

} // namespace tools
