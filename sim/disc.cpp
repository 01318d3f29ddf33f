// sim/disc.cpp - the drive's disc backends: the built-in test pattern and image files or block
// devices.
#include <fcntl.h>     // open
#include <linux/fs.h>  // BLKGETSIZE64
#include <sys/ioctl.h> // ioctl
#include <sys/stat.h>  // fstat
#include <unistd.h>    // pread, lseek, close

#include <cerrno>
#include <cstring> // std::memcpy, std::strerror

#include "sim/disc.h"
#include "sim/pattern.h"

namespace sim {

// Serves byte ranges of a disc either from memory or from an open descriptor. A null view is the
// answer of a disc that cannot show its bytes in place, and sends the caller to read() instead. An
// image's kind, size and readability are settled once in open(), and later reads are checked
// against that stored size.
const std::uint8_t* Disc::view(std::uint64_t, std::size_t) const { return nullptr; }

namespace {

// Subtracting after the first test avoids an offset + n that could wrap. With size 100 and offset
// 90, n = 10 fits and n = 20 does not; an empty range at offset 100 is accepted.
bool inside(std::uint64_t size, std::uint64_t offset, std::size_t n) { return offset <= size && n <= size - offset; }

} // namespace

PatternDisc::PatternDisc() : bytes_(testDisc()) {}

std::uint64_t PatternDisc::size() const { return kTestDiscSize; }

bool PatternDisc::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  if (!inside(kTestDiscSize, offset, n)) return false;
  if (n != 0) std::memcpy(dst, bytes_ + offset, n);
  return true;
}

const std::uint8_t* PatternDisc::view(std::uint64_t offset, std::size_t n) const {
  return inside(kTestDiscSize, offset, n) ? bytes_ + offset : nullptr;
}

std::unique_ptr<ImageDisc> ImageDisc::open(const std::string& path, std::string& error) {
  const std::string name = "disc image \"" + path + "\": ";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = name + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    // The message is built before close(), which may change errno.
    error = name + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  std::uint64_t size = 0;
  std::string why;
  if (S_ISDIR(st.st_mode)) {
    why = "is a directory";
  } else if (S_ISREG(st.st_mode)) {
    size = static_cast<std::uint64_t>(st.st_size);
  } else if (S_ISBLK(st.st_mode)) {
    std::uint64_t bytes = 0;
    // st_size does not give a block device's capacity, so the kernel is asked; seeking to the end
    // is the fallback. The moved file position does no harm, since reads pass their own offset.
    if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
      size = bytes;
    } else {
      const off_t end = ::lseek(fd, 0, SEEK_END);
      if (end < 0) {
        why = std::string("cannot tell the block device's size: ") + std::strerror(errno);
      } else {
        size = static_cast<std::uint64_t>(end);
      }
    }
  } else {
    why = "is neither a regular file nor a block device";
  }
  if (!why.empty()) {
    error = name + why;
    ::close(fd);
    return nullptr;
  }
  // A file that opens may still refuse to be read (a directory-like mount, an I/O error): try once.
  std::uint8_t probe = 0;
  if (size > 0 && ::pread(fd, &probe, 1, 0) < 0) {
    error = name + "cannot be read: " + std::strerror(errno);
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so std::make_unique cannot reach it. From here the object owns fd
  // and its destructor closes it.
  return std::unique_ptr<ImageDisc>(new ImageDisc(fd, size));
}

ImageDisc::~ImageDisc() { ::close(fd_); }

bool ImageDisc::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) {
  if (!inside(size_, offset, n)) return false;
  while (n > 0) {
    const ssize_t got = ::pread(fd_, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes must end the loop too, or a truncated image would spin forever. On failure dst
    // may already hold the earlier pieces.
    if (got <= 0) return false;  // an error, or the image shrank under us
    dst += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

} // namespace sim
