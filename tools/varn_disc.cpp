// tools/varn_disc.cpp - varn-disc: writes a test disc image, or checks a file or device against the
// test disc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes> // PRIu64, PRIx64
#include <cmath>     // std::ceil
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/pattern.h" // kTestDiscSize
#include "tools/disc_content.h"
#include "tools/input_file.h"
#include "tools/number_option.h"
#include "tools/progress.h" // the shared progress line, formatDuration

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the check found a difference or a short disc; make could not write
constexpr int kExitUsage = 2;
constexpr int kExitOutputLost = 7;  // the result line could not be written: as varn-sim's status 7
constexpr std::size_t kChunk = 1 << 20;  // bytes per write or read; the tool's whole buffer
constexpr std::size_t kRangesShown = 8;  // differing ranges check lists before it only counts them

int usageError(const std::string& what) {
  std::fprintf(stderr, "varn-disc: %s; see --help\n", what.c_str());
  return kExitUsage;
}

std::string errnoText() { return std::strerror(errno); }

// "varn-disc: writing 12 of 64 MB (18%), 250.0 MB/s, 1s left": bytes done of the total, the rate so
// far and the time left at that rate, rounded up so that work to go never shows as 0s (both left
// out while there is no rate yet).
std::string progressText(const char* verb, std::uint64_t done, std::uint64_t total, double seconds) {
  std::string text = "varn-disc: " + tools::byteProgressText(verb, done, total);
  if (done == 0 || !(seconds > 0)) return text;
  const double rate = static_cast<double>(done) / seconds;  // bytes per second
  char more[64];
  std::snprintf(more, sizeof more, ", %.1f MB/s", rate / (1 << 20));
  text += more;
  if (total > done) {
    const double left = std::ceil(static_cast<double>(total - done) / rate);
    text += ", " + tools::formatDuration(left < 1 ? 1 : static_cast<std::uint64_t>(left)) + " left";
  }
  return text;
}

// The shared progress line, on standard error when it is a terminal.
class Progress {
 public:
  Progress(const char* verb, std::uint64_t total) : verb_(verb), total_(total), start_(std::chrono::steady_clock::now()) {
    if (::isatty(STDERR_FILENO) != 0) line_.emplace(stderr, 0, false);
  }

  void update(std::uint64_t done) {
    if (!line_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    line_->show(progressText(verb_, done, total_, seconds));
  }

  // Takes the line away for good.
  void clear() {
    if (line_) line_->clear();
  }

 private:
  const char* verb_;
  std::uint64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::optional<tools::ProgressLine> line_;
};

// The temporary image, removed should a signal end the program before it is complete. Kept as a
// plain array so the handler touches nothing but async-signal-safe calls.
char pendingTemp[4096];
volatile std::sig_atomic_t havePendingTemp = 0;

extern "C" void removeTempAndDie(int signal) {
  if (havePendingTemp) ::unlink(pendingTemp);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    const ssize_t done = ::write(fd, data, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    n -= static_cast<std::size_t>(done);
  }
  return true;
}

// Reads up to n bytes, fewer only at the end of the file; -1 on an error.
ssize_t readFull(int fd, std::uint8_t* data, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t done = ::read(fd, data + got, n - got);
    if (done < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (done == 0) break;
    got += static_cast<std::size_t>(done);
  }
  return static_cast<ssize_t>(got);
}

int makeImage(const std::string& path, std::uint64_t size) {
  if (size < sim::kTestDiscSize) {
    return usageError("--size " + std::to_string(size) + " is smaller than the test disc (at least " +
                      std::to_string(sim::kTestDiscSize) + " bytes)");
  }
  // A name that can never be renamed into place is refused before anything is written.
  if (path.empty()) return usageError("make: the file name is empty");
  const std::size_t lastSlash = path.rfind('/');
  const std::string last = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
  if (last.empty() || last == "." || last == "..") {
    std::fprintf(stderr, "varn-disc: %s: names a folder, not an image file\n", path.c_str());
    return kExitUsage;
  }
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    std::fprintf(stderr, "varn-disc: %s: exists and is not a regular file; make writes image files only\n",
                 path.c_str());
    return kExitUsage;
  }

  // The image is written under a temporary name in the same folder and renamed when complete, so
  // the final name never holds a half-written image.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string temp = folder + "/." + base + ".partial-XXXXXX";
  if (temp.size() >= sizeof pendingTemp) {
    std::fprintf(stderr, "varn-disc: %s: path too long\n", path.c_str());
    return kExitUsage;
  }
  std::memcpy(pendingTemp, temp.c_str(), temp.size() + 1);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, removeTempAndDie);
  // Past a file size limit a write then fails with EFBIG instead of killing the program.
  std::signal(SIGXFSZ, SIG_IGN);

  // Allocated before the temporary file exists, so nothing can fail between its creation and the
  // loop that removes it on every failure.
  tools::DiscContent content;
  std::vector<std::uint8_t> chunk(kChunk);
  const int fd = ::mkstemp(pendingTemp);
  if (fd < 0) {
    std::fprintf(stderr, "varn-disc: %s: cannot create a temporary file in %s: %s\n", path.c_str(), folder.c_str(),
                 errnoText().c_str());
    return kExitFailed;
  }
  havePendingTemp = 1;

  auto fail = [&](const std::string& what) {
    const std::string reason = errnoText();
    ::close(fd);
    ::unlink(pendingTemp);
    havePendingTemp = 0;
    std::fprintf(stderr, "varn-disc: %s: %s: %s\n", path.c_str(), what.c_str(), reason.c_str());
    return kExitFailed;
  };

  Progress progress("writing", size);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    content.next(chunk.data(), n);
    if (!writeAll(fd, chunk.data(), n)) {
      progress.clear();
      return fail("write failed at byte " + std::to_string(done));
    }
    done += n;
    progress.update(done);
  }
  progress.clear();

  // mkstemp creates the file for its owner only; the image gets the mode a plain create would give.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set the file mode");
  if (::fsync(fd) != 0) return fail("cannot flush the image to storage");
  if (::close(fd) != 0) {
    const std::string reason = errnoText();
    ::unlink(pendingTemp);
    havePendingTemp = 0;
    std::fprintf(stderr, "varn-disc: %s: close failed: %s\n", path.c_str(), reason.c_str());
    return kExitFailed;
  }
  if (::rename(pendingTemp, path.c_str()) != 0) {
    const std::string reason = errnoText();
    ::unlink(pendingTemp);
    havePendingTemp = 0;
    std::fprintf(stderr, "varn-disc: %s: cannot rename the finished image into place: %s\n", path.c_str(),
                 reason.c_str());
    return kExitFailed;
  }
  havePendingTemp = 0;
  std::printf("wrote %s: %" PRIu64 " bytes of the test disc\n", path.c_str(), size);
  return kExitOk;
}

// The bytes that differ from the test disc: how many, and their runs of consecutive offsets, the
// first kRangesShown of them kept.
class Differences {
 public:
  struct Range {
    std::uint64_t first = 0, last = 0;
  };

  // Compares n bytes found at disc offset `at` with the expected ones.
  void add(std::uint64_t at, const std::uint8_t* found, const std::uint8_t* expected, std::size_t n) {
    if (std::memcmp(found, expected, n) == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      if (found[i] == expected[i]) continue;
      const std::uint64_t offset = at + i;
      if (bytes_ == 0) {
        firstExpected_ = expected[i];
        firstFound_ = found[i];
      }
      ++bytes_;
      if (ranges_ > 0 && lastOffset_ + 1 == offset) {
        if (ranges_ <= kRangesShown) shown_[ranges_ - 1].last = offset;
      } else {
        if (ranges_ < kRangesShown) shown_[ranges_] = Range{offset, offset};
        ++ranges_;
      }
      lastOffset_ = offset;
    }
  }

  bool any() const { return bytes_ > 0; }

  // The first difference's line as it has always read, then the count and the first ranges.
  void print(std::FILE* out) const {
    if (!any()) return;
    std::fprintf(out, "first difference at disc byte 0x%" PRIx64 " (expected 0x%02x, found 0x%02x)\n",
                 shown_[0].first, firstExpected_, firstFound_);
    std::fprintf(out, "%" PRIu64 " differing byte%s in %" PRIu64 " range%s%s\n", bytes_, bytes_ == 1 ? "" : "s",
                 ranges_, ranges_ == 1 ? "" : "s", ranges_ > kRangesShown ? ", the first ones:" : ":");
    for (std::size_t i = 0; i < kRangesShown && i < ranges_; ++i) {
      const Range& r = shown_[i];
      const std::uint64_t n = r.last - r.first + 1;
      if (n == 1) {
        std::fprintf(out, "  0x%" PRIx64 " (1 byte)\n", r.first);
      } else {
        std::fprintf(out, "  0x%" PRIx64 "-0x%" PRIx64 " (%" PRIu64 " bytes)\n", r.first, r.last, n);
      }
    }
    if (ranges_ > kRangesShown) std::fprintf(out, "  and %" PRIu64 " more ranges\n", ranges_ - kRangesShown);
  }

 private:
  std::uint64_t bytes_ = 0, ranges_ = 0, lastOffset_ = 0;
  std::uint8_t firstExpected_ = 0, firstFound_ = 0;
  Range shown_[kRangesShown];
};

int checkImage(const std::string& path, std::uint64_t size) {
  tools::InputRules rules;
  rules.label = "check";
  rules.expected = "a disc image file or block device";
  rules.blockDevice = true;
  std::string error;
  std::optional<tools::InputFile> file = tools::InputFile::open(path, rules, error);
  if (!file) {
    std::fprintf(stderr, "varn-disc: %s\n", error.c_str());
    return kExitUsage;
  }

  tools::DiscContent content;
  std::vector<std::uint8_t> expected(kChunk), found(kChunk);
  Differences differences;
  Progress progress("checking", size);
  std::uint64_t done = 0;
  bool readFailed = false, tooShort = false;
  int readError = 0;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    const ssize_t got = readFull(file->fd(), found.data(), want);
    if (got < 0) {
      readError = errno;
      readFailed = true;
      break;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    content.next(expected.data(), n);
    differences.add(done, found.data(), expected.data(), n);
    done += n;
    if (n < want) {
      tooShort = true;
      break;
    }
    progress.update(done);
  }
  progress.clear();
  file->close();

  // Everything compared is reported, also when the comparison could not reach the end.
  differences.print(stdout);
  if (tooShort) std::printf("too short: %" PRIu64 " bytes, %" PRIu64 " expected\n", done, size);
  if (readFailed) {
    std::fflush(stdout);
    std::fprintf(stderr, "varn-disc: %s: read failed at byte %" PRIu64 ": %s\n", path.c_str(), done,
                 std::strerror(readError));
    return kExitFailed;
  }
  if (differences.any() || tooShort) return kExitFailed;
  std::printf("ok: %" PRIu64 " bytes match the test disc\n", size);
  return kExitOk;
}

// The result line is what a script reads: one that could not be written is an error of its own,
// never a silent success.
int finishOutput(int status) {
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "varn-disc: could not write standard output: %s\n", std::strerror(errno != 0 ? errno : EIO));
    return kExitOutputLost;
  }
  return status;
}

} // namespace

namespace {

int runFrontEnd(int argc, char** argv) {
  // The first word names the subcommand; CLI11 alone would only say that one is required.
  if (argc > 1) {
    const std::string first = argv[1];
    if (first == "-h" || first == "--help") {
      // CLI11 prints the help.
    } else if (!first.empty() && first[0] == '-') {
      return usageError("unknown option " + first + " (the subcommands are make and check)");
    } else if (first != "make" && first != "check") {
      return usageError("unknown subcommand \"" + first + "\" (make or check)");
    }
  }

  CLI::App app{"Writes a test disc image for the VARN raw-read stress test (zeros below disc byte 0x40000, then\n"
               "the pattern), or checks an image file or block device against the test disc.",
               "varn-disc"};
  app.require_subcommand(1);
  std::string makePath, checkPath;
  std::uint64_t makeSize = sim::kTestDiscSize, checkSize = sim::kTestDiscSize;
  CLI::App* make = app.add_subcommand("make", "Write a test disc image to FILE (atomically: a temporary file, renamed when complete)");
  make->add_option("FILE", makePath, "The image to write")->required();
  make->add_option("--size", makeSize, "Image size in bytes, at least the test disc's " +
                                           std::to_string(sim::kTestDiscSize) +
                                           "; a multiple of 512 for a block device, e.g. 0x40C0000")
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  CLI::App* check = app.add_subcommand("check", "Compare FILE or DEVICE with the test disc: the count of differing bytes and the first differing ranges");
  check->add_option("FILE", checkPath, "The image file or block device to check")->required();
  check->add_option("--size", checkSize, "Bytes to compare from the start, by default the test disc's " +
                                             std::to_string(sim::kTestDiscSize))
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  char sizes[512];
  std::snprintf(sizes, sizeof sizes,
                "An image meant for a block device (written to a disk, or attached as a loop device) should be\n"
                "sized to a multiple of 512 bytes, for example --size 0x40C0000. A device holds whole 512-byte\n"
                "sectors only: the default 0x%" PRIX64 "-byte image ends inside a sector, so a loop device over it\n"
                "stops at the last whole sector, 0x%" PRIX64 ", and is too short for the test disc.\n\n",
                sim::kTestDiscSize, sim::kTestDiscSize / 512 * 512);
  app.footer(std::string(sizes) +
             "Exit status: 0 done (check: the disc matches), 1 check found a difference or a short disc, or\n"
             "make could not write the image (nothing is left under FILE), 2 bad usage or an unreadable FILE,\n"
             "7 the result line could not be written to standard output.\n");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  if (*make) return finishOutput(makeImage(makePath, makeSize));
  if (checkSize == 0) return usageError("--size 0: nothing to check");
  return finishOutput(checkImage(checkPath, checkSize));
}

} // namespace

int main(int argc, char** argv) {
  // Nothing the libraries throw (memory exhausted) may end the program with an abort.
  try {
    return runFrontEnd(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varn-disc: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "varn-disc: an unexpected error ended the program\n");
  }
  return kExitFailed;
}
