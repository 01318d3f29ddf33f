// report/disc_check.cpp - the failed section of a disc image against the log and the pattern.
#include "report/disc_check.h"

#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "report/explain.h" // explainSection, ImageBytes: the search again on the image's bytes
#include "sim/pattern.h"    // testDisc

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

namespace {

bool digestOf(const std::string& text, Digest& out) {
  if (text.size() != 32) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    unsigned v = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[2 * i + j];
      const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// The section the image is checked for: the failed one, or the one whose unequal sums the device's
// compare missed (it carries an explanation).
Problem* examined(Results& r) {
  for (Problem& p : r.problems) {
    if (p.iteration < 0) continue;
    if (p.kind == ProblemKind::Mismatch) return &p;
    if (p.kind == ProblemKind::Contradiction && p.explanation.kind != ExplanationKind::None) return &p;
  }
  return nullptr;
}

} // namespace

void checkDisc(Results& r, const std::string& imagePath) {
  r.disc = DiscCheck{};
  r.disc.image = imagePath;
  Problem* problem = examined(r);
  if (problem == nullptr) return;
  const std::string printed = problem->explanation.diskSum.empty() ? r.failedDiskSum : problem->explanation.diskSum;
  const std::uint64_t begin = problem->discBegin;
  const std::size_t size = static_cast<std::size_t>(problem->discEnd - problem->discBegin);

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
  const std::uint8_t* pattern = sim::testDisc() + begin;
  // The differing chunks, and whether one alone differs: that chunk is singled out for the search.
  std::int64_t singled = -1;
  bool several = false;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == pattern[i]) continue;
    if (r.disc.firstDifferingByte < 0) r.disc.firstDifferingByte = static_cast<std::int64_t>(begin + i);
    ++r.disc.differingBytes;
    const std::int64_t chunk = static_cast<std::int64_t>(i / sim::kLoopChunk);
    several = several || (singled >= 0 && singled != chunk);
    singled = chunk;
  }
  if (r.disc.differingBytes == 0) {
    // The burned image holds the pattern by construction: it cannot tell what the disc holds.
    r.disc.diagnosis = DiscDiagnosis::CannotTell;
    r.disc.firstDifferingByte = -1;
  } else {
    r.disc.diagnosis = r.disc.imageSum == printed ? DiscDiagnosis::DiscDiffers : DiscDiagnosis::ReadFault;
  }

  // The explanation again, from the image's bytes: below disc byte 0x40000 it knows what the disc
  // holds, and a dump shows what the drive could have read.
  ImageBytes image;
  Digest sum{};
  if (problem->explanation.kind == ExplanationKind::None || !digestOf(printed, sum) || !image.open(imagePath)) return;
  ExplainRequest rq;
  rq.section = sim::Section{static_cast<std::uint32_t>(problem->iteration), static_cast<std::uint32_t>(begin - kPatternBase),
                            static_cast<std::uint32_t>(size)};
  rq.diskSum = sum;
  rq.readErrors = problem->explanation.readErrors;
  rq.firstIteration = problem->explanation.firstIteration;
  rq.disc = &image;
  rq.image = true;
  rq.singledOutChunk = several ? -1 : singled;
  Explanation e = explainSection(rq);
  e.diskSum = problem->explanation.diskSum;
  e.readErrors = rq.readErrors;
  e.firstIteration = rq.firstIteration;
  const Explanation& fromPattern = problem->explanation;
  if (e.kind == ExplanationKind::Unexplained && fromPattern.kind != ExplanationKind::Unexplained &&
      r.disc.diagnosis == DiscDiagnosis::ReadFault) {
    // The pattern's bytes, modified, give the digest where the image's do not: the drive read the
    // pattern, so the image is not what this disc held when it was read. Keep what the pattern shows.
    problem->explanation.text += "; from the pattern's bytes (the image differs from the pattern in " +
                                 std::to_string(r.disc.differingBytes) + " bytes of the section)";
    return;
  }
  if (r.disc.diagnosis == DiscDiagnosis::CannotTell && e.kind == ExplanationKind::Unexplained) {
    e.text += "; this image holds the pattern over the section: as the burned image it cannot tell a bad burn from a read "
              "fault, a dump read back from the disc can";
  } else if (r.disc.diagnosis == DiscDiagnosis::ReadFault && e.kind == ExplanationKind::Unexplained) {
    e.text += "; the image differs from the pattern in " + std::to_string(r.disc.differingBytes) +
              " bytes of the section, and neither gives the printed digest";
  }
  problem->explanation = std::move(e);
}

} // namespace report
