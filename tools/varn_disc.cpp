// tools/varn_disc.cpp - varn-disc: writes a test disc image, or checks a file or device against the
// test disc.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes> // PRIu64, PRIx64
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "sim/pattern.h" // kTestDiscSize
#include "tools/disc_content.h"
#include "tools/number_option.h"
#include "tools/package.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the check found a difference or a short disc; make could not write
constexpr int kExitUsage = 2;
constexpr std::size_t kChunk = 1 << 20;  // bytes per write or read; the tool's whole buffer

int usageError(const std::string& what) {
  std::fprintf(stderr, "varn-disc: %s; see --help\n", what.c_str());
  return kExitUsage;
}

std::string errnoText() { return std::strerror(errno); }

// "done of total MB" on standard error when it is a terminal, redrawn at most four times a second.
class Progress {
 public:
  Progress(const char* verb, std::uint64_t total) : verb_(verb), total_(total), shown_(::isatty(STDERR_FILENO) != 0) {}

  void update(std::uint64_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    if (drawn_ && now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    drawn_ = true;
    std::fprintf(stderr, "\rvarn-disc: %s %" PRIu64 " of %" PRIu64 " MB (%" PRIu64 "%%)", verb_,
                 done >> 20, total_ >> 20, total_ ? done * 100 / total_ : 100);
    std::fflush(stderr);
  }

  void clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r%60s\r", "");
    std::fflush(stderr);
    drawn_ = false;
  }

 private:
  const char* verb_;
  std::uint64_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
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

  tools::DiscContent content;
  std::vector<std::uint8_t> chunk(kChunk);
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

int checkImage(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "varn-disc: %s: %s\n", path.c_str(), errnoText().c_str());
    return kExitUsage;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    std::fprintf(stderr, "varn-disc: %s: is a directory, not a disc image\n", path.c_str());
    return kExitUsage;
  }

  tools::DiscContent content;
  std::vector<std::uint8_t> expected(kChunk), found(kChunk);
  Progress progress("checking", size);
  std::uint64_t done = 0;
  int status = kExitOk;
  while (done < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    const ssize_t got = readFull(fd, found.data(), want);
    if (got < 0) {
      progress.clear();
      std::fprintf(stderr, "varn-disc: %s: read failed at byte %" PRIu64 ": %s\n", path.c_str(), done,
                   errnoText().c_str());
      status = kExitFailed;
      break;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    content.next(expected.data(), n);
    const std::size_t at = static_cast<std::size_t>(
        std::mismatch(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(n), expected.begin()).first -
        found.begin());
    if (at < n) {
      progress.clear();
      std::printf("first difference at disc byte 0x%" PRIx64 " (expected 0x%02x, found 0x%02x)\n", done + at,
                  expected[at], found[at]);
      status = kExitFailed;
      break;
    }
    done += n;
    if (n < want) {
      progress.clear();
      std::printf("too short: %" PRIu64 " bytes, %" PRIu64 " expected\n", done, size);
      status = kExitFailed;
      break;
    }
    progress.update(done);
  }
  progress.clear();
  ::close(fd);
  if (status == kExitOk) std::printf("ok: %" PRIu64 " bytes match the test disc\n", size);
  return status;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Writes a test disc image for the VARN raw-read stress test (zeros below disc byte 0x40000, then\n"
               "the pattern), or checks an image file or block device against the test disc.",
               "varn-disc"};
  app.require_subcommand(1);
  app.set_version_flag("--version", tools::versionLine("varn-disc"), "Print the version and exit");
  std::string makePath, checkPath;
  std::uint64_t makeSize = sim::kTestDiscSize, checkSize = sim::kTestDiscSize;
  CLI::App* make = app.add_subcommand("make", "Write a test disc image to FILE (atomically: a temporary file, renamed when complete)");
  make->add_option("FILE", makePath, "The image to write")->required();
  make->add_option("--size", makeSize, "Image size in bytes, at least the test disc's " +
                                           std::to_string(sim::kTestDiscSize))
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  CLI::App* check = app.add_subcommand("check", "Compare FILE or DEVICE with the test disc and report the first difference");
  check->add_option("FILE", checkPath, "The image file or block device to check")->required();
  check->add_option("--size", checkSize, "Bytes to compare from the start, by default the test disc's " +
                                             std::to_string(sim::kTestDiscSize))
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  app.footer("Exit status: 0 done (check: the disc matches), 1 check found a difference or a short disc, or\n"
             "make could not write the image (nothing is left under FILE), 2 bad usage or an unreadable FILE.\n");
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usageError(e.what());
  }
  if (*make) return makeImage(makePath, makeSize);
  if (checkSize == 0) return usageError("--size 0: nothing to check");
  return checkImage(checkPath, checkSize);
}
