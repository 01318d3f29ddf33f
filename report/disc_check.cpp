// report/disc_check.cpp - the failed section of a disc image against the log and the pattern.
#include "report/disc_check.h"

#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "sim/pattern.h" // testDisc

namespace report {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string hex(const unsigned char* d, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

} // namespace

bool openableImage(const std::string& path, std::string& error) {
  const std::string name = "disc image \"" + path + "\"";
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused below anyway.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    error = name + ": " + std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = name + ": is a directory";
    return false;
  }
  if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
    error = name + ": not a regular file or block device (sections are read at their offsets)";
    return false;
  }
  return true;
}

void checkDisc(Results& r, const std::string& imagePath) {
  r.disc = DiscCheck{};
  r.disc.image = imagePath;
  if (r.failedIteration < 0) return;
  const Section* failed = nullptr;
  for (const Section& s : r.sections) {
    if (s.failed) failed = &s;
  }
  if (!failed) return;
  const std::uint64_t begin = kPatternBase + failed->offset;
  const std::size_t size = failed->size;

  Fd fd(::open(imagePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) {
    r.disc.diagnosis = DiscDiagnosis::ImageUnreadable;
    return;
  }
  std::vector<unsigned char> bytes(size);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + got, size - got, static_cast<off_t>(begin + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.disc.diagnosis = DiscDiagnosis::ImageUnreadable;
      return;
    }
    if (n == 0) {
      r.disc.diagnosis = DiscDiagnosis::ImageTooShort;
      return;
    }
    got += static_cast<std::size_t>(n);
  }
  unsigned char digest[16];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  MD5(bytes.data(), size, digest);
#pragma GCC diagnostic pop
  r.disc.imageSum = hex(digest, sizeof digest);
  if (r.disc.imageSum != r.failedDiskSum) {
    r.disc.diagnosis = DiscDiagnosis::ReadFault;
    return;
  }
  r.disc.diagnosis = DiscDiagnosis::DiscDiffers;
  const std::uint8_t* pattern = sim::testDisc() + begin;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == pattern[i]) continue;
    if (r.disc.firstDifferingByte < 0) r.disc.firstDifferingByte = static_cast<std::int64_t>(begin + i);
    ++r.disc.differingBytes;
  }
}

} // namespace report
