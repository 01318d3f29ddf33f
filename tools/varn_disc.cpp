// tools/varn_disc.cpp - varn-disc: writes a test disc image, or checks a file or device against the
// test disc.
#include <sys/stat.h> // stat
#include <unistd.h>   // read

#include <algorithm> // std::min
#include <cerrno>
#include <cinttypes> // PRIu64, PRIX64
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime> // the map's times
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "report/atomic_file.h" // AtomicFile, writeAll, writeFileAtomically
#include "report/mapfile.h"     // the comparison as a ddrescue mapfile
#include "sim/pattern.h"        // kTestDiscSize
#include "tools/disc_content.h"
#include "tools/front_end.h"
#include "tools/input_file.h"
#include "tools/number_option.h"
#include "tools/package.h"
#include "tools/progress.h" // ByteProgress

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;  // the check found a difference or a short disc; make could not write
constexpr std::size_t kChunk = 1 << 20;  // bytes per write or read; the tool's whole buffer
constexpr std::size_t kRangesShown = 8;  // differing ranges check lists before it only counts them
constexpr std::uint64_t kSectorBytes = 2048;  // a disc sector: the map's unit of a bad area

struct Options {
  std::string makePath, checkPath;
  std::uint64_t makeSize = sim::kTestDiscSize, checkSize = sim::kTestDiscSize;
  std::string mapfile;  // check --mapfile, "" for none
  report::MapHeader mapHeader;
  bool make = false;
};

std::optional<int> parseCommandLine(const tools::FrontEnd& fe, int argc, char** argv, Options& o) {
  CLI::App app{"Writes a test disc image for the VARN raw-read stress test (zeros below disc byte 0x40000, then\n"
               "the pattern), or checks an image file or block device against the test disc. The result is\n"
               "the output, on standard output; messages go to standard error.",
               "varn-disc"};
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", tools::versionLine("varn-disc"), "Print the version and exit");
  CLI::App* make = app.add_subcommand("make", "Write a test disc image to FILE (atomically: a temporary file, renamed when complete)");
  make->add_option("FILE", o.makePath, "The image to write")->required();
  make->add_option("--size", o.makeSize, "Image size in bytes, at least the test disc's " +
                                             std::to_string(sim::kTestDiscSize) +
                                             "; a multiple of 512 for a block device, e.g. 0x40C0000")
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  CLI::App* check = app.add_subcommand("check", "Compare FILE or DEVICE with the test disc: the count of differing bytes and the first differing ranges");
  check->add_option("FILE", o.checkPath, "The image file or block device to check")->required();
  check->add_option("--size", o.checkSize, "Bytes to compare from the start, by default the test disc's " +
                                               std::to_string(sim::kTestDiscSize))
      ->type_name("BYTES")
      ->transform(tools::unsignedNumber());
  // An empty name (an unset variable) is refused rather than taken for no map.
  check->add_option("--mapfile", o.mapfile,
                    "Write the comparison as a GNU ddrescue mapfile: - every 2048-byte sector with a differing\n"
                    "byte, + the rest compared, * a read that failed, ? bytes not compared")
      ->type_name("FILE")
      ->check(CLI::Validator(
          [](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, ""));
  char sizes[512];
  std::snprintf(sizes, sizeof sizes,
                "An image meant for a block device (written to a disk, or attached as a loop device) should be\n"
                "sized to a multiple of 512 bytes, for example --size 0x40C0000. A device holds whole 512-byte\n"
                "sectors only: the default 0x%" PRIX64 "-byte image ends inside a sector, so a loop device over it\n"
                "stops at the last whole sector, 0x%" PRIX64 ", and is too short for the test disc.\n\n",
                sim::kTestDiscSize, sim::kTestDiscSize / 512 * 512);
  app.footer(std::string(sizes) +
             "Exit status: 0 done (check: the disc matches), 1 check found a difference or a short disc, or\n"
             "make could not write the image (nothing is left under FILE), 2 bad usage or an unreadable FILE\n"
             "(or a --mapfile that could not be written),\n"
             "7 the result line could not be written to standard output, 129, 130 or 143 stopped by SIGHUP,\n"
             "SIGINT or SIGTERM (128 + the signal; make leaves nothing under FILE).\n");
  if (const std::optional<int> status = fe.parse(app, argc, argv)) return status;
  o.make = make->parsed();
  if (!o.make && o.checkSize == 0) return fe.usageError("--size 0: nothing to check");
  o.mapHeader.program = tools::versionLine("varn-disc");
  o.mapHeader.commandLine = report::mapCommandLine(argc, argv);
  o.mapHeader.startTime = report::mapTime(std::time(nullptr));
  return std::nullopt;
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

// A name that can never be renamed into place is refused before anything is written: nullopt, or
// the status with its line written.
std::optional<int> checkMakeTarget(const tools::FrontEnd& fe, const std::string& path, std::uint64_t size) {
  if (size < sim::kTestDiscSize) {
    return fe.usageError("--size " + std::to_string(size) + " is smaller than the test disc (at least " +
                         std::to_string(sim::kTestDiscSize) + " bytes)");
  }
  if (path.empty()) return fe.usageError("make: the file name is empty");
  const std::size_t lastSlash = path.rfind('/');
  const std::string last = lastSlash == std::string::npos ? path : path.substr(lastSlash + 1);
  if (last.empty() || last == "." || last == "..") return fe.inputError(path + ": names a folder, not an image file");
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    return fe.inputError(path + ": exists and is not a regular file; make writes image files only");
  }
  return std::nullopt;
}

// Why a commit of the finished image failed, as the message says it.
const char* commitStep(report::AtomicFile::Step step) {
  switch (step) {
    case report::AtomicFile::Step::Mode: return "cannot set the file mode";
    case report::AtomicFile::Step::Flush: return "cannot flush the image to storage";
    case report::AtomicFile::Step::Close: return "close failed";
    case report::AtomicFile::Step::Rename: return "cannot rename the finished image into place";
    case report::AtomicFile::Step::Create:
    case report::AtomicFile::Step::Write: break;
  }
  return "write failed";
}

// The image is written under a temporary name beside its target and renamed when complete, so the
// final name never holds a half-written image (a link given as the name is followed, and stays).
int makeImage(const tools::FrontEnd& fe, const std::string& path, std::uint64_t size) {
  if (const std::optional<int> status = checkMakeTarget(fe, path, size)) return *status;
  // Allocated before the temporary file exists, so nothing can fail between its creation and the
  // loop that removes it on every failure.
  tools::DiscContent content;
  std::vector<std::uint8_t> chunk(kChunk);
  report::AtomicFile file;
  if (const int error = file.create(path); error != 0) {
    fe.say(path + ": cannot create a temporary file in " + file.folder() + ": " + std::strerror(error));
    return kExitFailed;
  }
  tools::ByteProgress progress(fe.program(), "writing", size);
  for (std::uint64_t done = 0; done < size;) {
    if (fe.stopSignal() != 0) {
      file.discard();
      progress.clear();
      return fe.interrupted(" at byte " + std::to_string(done) + " of " + std::to_string(size) +
                            "; nothing is left under " + path);
    }
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    content.next(chunk.data(), n);
    if (const int error = report::writeAll(file.fd(), chunk.data(), n); error != 0) {
      file.discard();
      progress.clear();
      fe.say(path + ": write failed at byte " + std::to_string(done) + ": " + std::strerror(error));
      return kExitFailed;
    }
    done += n;
    progress.update(done);
  }
  progress.clear();
  if (const int error = file.commit(); error != 0) {
    fe.say(path + ": " + commitStep(file.failedStep()) + ": " + std::strerror(error));
    return kExitFailed;
  }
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
    std::fprintf(out, "first difference at disc byte 0x%" PRIX64 " (expected 0x%02X, found 0x%02X)\n",
                 shown_[0].first, firstExpected_, firstFound_);
    std::fprintf(out, "%" PRIu64 " differing byte%s in %" PRIu64 " range%s%s\n", bytes_, bytes_ == 1 ? "" : "s",
                 ranges_, ranges_ == 1 ? "" : "s", ranges_ > kRangesShown ? ", the first ones:" : ":");
    for (std::size_t i = 0; i < kRangesShown && i < ranges_; ++i) {
      const Range& r = shown_[i];
      const std::uint64_t n = r.last - r.first + 1;
      if (n == 1) {
        std::fprintf(out, "  disc byte 0x%" PRIX64 " (1 byte)\n", r.first);
      } else {
        std::fprintf(out, "  disc bytes 0x%" PRIX64 " to 0x%" PRIX64 " (%" PRIu64 " bytes)\n", r.first, r.last, n);
      }
    }
    if (ranges_ > kRangesShown) std::fprintf(out, "  and %" PRIu64 " more ranges\n", ranges_ - kRangesShown);
  }

 private:
  std::uint64_t bytes_ = 0, ranges_ = 0, lastOffset_ = 0;
  std::uint8_t firstExpected_ = 0, firstFound_ = 0;
  Range shown_[kRangesShown];
};

// The 2048-byte sectors that hold a differing byte, as runs of sector numbers (found in order).
class BadSectors {
 public:
  void add(std::uint64_t at, const std::uint8_t* found, const std::uint8_t* expected, std::size_t n) {
    for (std::uint64_t begin = at; begin < at + n;) {
      const std::uint64_t sector = begin / kSectorBytes;
      const std::uint64_t end = std::min<std::uint64_t>((sector + 1) * kSectorBytes, at + n);
      const std::size_t from = static_cast<std::size_t>(begin - at), count = static_cast<std::size_t>(end - begin);
      if (std::memcmp(found + from, expected + from, count) != 0) note(sector);
      begin = end;
    }
  }

  // The map of [0, size): compared bytes [0, compared) '+' but for the bad sectors '-', the bytes of
  // a read that failed [compared, failedEnd) '*', the rest '?'.
  std::vector<report::MapBlock> map(std::uint64_t size, std::uint64_t compared, std::uint64_t failedEnd) const {
    report::DiscMap map(size);
    map.mark(0, compared, report::kMapFinished);
    map.mark(compared, failedEnd, report::kMapNonTrimmed);
    for (const Run& r : runs_) map.mark(r.first * kSectorBytes, (r.last + 1) * kSectorBytes, report::kMapBadSector);
    return map.blocks();
  }

  std::uint64_t count() const { return sectors_; }

 private:
  struct Run {
    std::uint64_t first, last;
  };
  void note(std::uint64_t sector) {
    if (!runs_.empty() && runs_.back().last + 1 >= sector) {
      if (runs_.back().last < sector) ++sectors_;
      runs_.back().last = std::max(runs_.back().last, sector);
      return;
    }
    runs_.push_back(Run{sector, sector});
    ++sectors_;
  }
  std::vector<Run> runs_;
  std::uint64_t sectors_ = 0;
};

// Writes the check's map (whole or not at all); false with the message said when it could not be.
bool writeCheckMap(const tools::FrontEnd& fe, const Options& o, const BadSectors& bad, std::uint64_t compared,
                   std::uint64_t failedEnd, bool complete) {
  if (o.mapfile.empty()) return true;
  report::MapHeader header = o.mapHeader;
  header.currentTime = report::mapTime(std::time(nullptr));
  header.operation = "varn-disc check: " + std::to_string(compared) + " of " + std::to_string(o.checkSize) +
                     " bytes compared, " + std::to_string(bad.count()) + " differing 2048-byte sectors";
  const std::vector<report::MapBlock> blocks = bad.map(o.checkSize, compared, failedEnd);
  std::string error;
  if (report::writeFileAtomically(o.mapfile,
                                  [&](std::ostream& out) {
                                    report::writeMapfile(header, compared,
                                                         complete ? report::kMapFinished : report::kMapNonTried,
                                                         blocks, out);
                                  },
                                  error)) {
    return true;
  }
  fe.say(error);
  return false;
}

// Compares the file with the test disc: everything compared is reported, also when the comparison
// could not reach the end (a read error, a short disc, a stop signal).
int checkImage(const tools::FrontEnd& fe, const Options& o) {
  const std::string& path = o.checkPath;
  const std::uint64_t size = o.checkSize;
  if (const std::optional<int> status =
          fe.checkOutputs({{o.mapfile, "--mapfile"}}, {{path, "the checked image"}}, false)) {
    return *status;
  }
  tools::InputRules rules;
  rules.label = "check";
  rules.expected = "a disc image file or block device";
  rules.blockDevice = true;
  std::string error;
  std::optional<tools::InputFile> file = tools::InputFile::open(path, rules, error);
  if (!file) return fe.inputError(error);

  tools::DiscContent content;
  std::vector<std::uint8_t> expected(kChunk), found(kChunk);
  Differences differences;
  BadSectors bad;
  tools::ByteProgress progress(fe.program(), "checking", size);
  std::uint64_t done = 0, failedEnd = 0;
  bool readFailed = false, tooShort = false;
  int readError = 0;
  while (done < size && fe.stopSignal() == 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - done));
    const ssize_t got = readFull(file->fd(), found.data(), want);
    if (got < 0) {
      readError = errno;
      readFailed = true;
      failedEnd = done + want;
      break;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    content.next(expected.data(), n);
    differences.add(done, found.data(), expected.data(), n);
    if (!o.mapfile.empty()) bad.add(done, found.data(), expected.data(), n);
    done += n;
    if (n < want) {
      tooShort = true;
      break;
    }
    progress.update(done);
  }
  progress.clear();
  file->close();

  differences.print(stdout);
  if (tooShort) std::printf("too short: %" PRIu64 " bytes, %" PRIu64 " expected\n", done, size);
  // The map covers whatever was compared, also when the comparison stopped short.
  if (!writeCheckMap(fe, o, bad, done, std::max(done, failedEnd), done == size)) {
    std::fflush(stdout);
    return tools::kExitBadUsage;
  }
  if (readFailed) {
    std::fflush(stdout);
    fe.say(path + ": read failed at byte " + std::to_string(done) + ": " + std::strerror(readError));
    return kExitFailed;
  }
  if (done < size && !tooShort) {
    std::fflush(stdout);
    return fe.interrupted(" at byte " + std::to_string(done) + " of " + std::to_string(size));
  }
  if (differences.any() || tooShort) return kExitFailed;
  std::printf("ok: %" PRIu64 " bytes match the test disc\n", size);
  return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
  const tools::FrontEnd fe("varn-disc");
  return fe.run([&]() -> int {
    Options options;
    if (const std::optional<int> status = parseCommandLine(fe, argc, argv, options)) return *status;
    const int status = options.make ? makeImage(fe, options.makePath, options.makeSize)
                                    : checkImage(fe, options);
    // The result line is what a script reads: one that could not be written is an error of its
    // own, never a silent success.
    return fe.finish(status);
  });
}
