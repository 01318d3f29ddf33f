// tools/varn-log: checks a console log of the read-stress tool against the pattern and reports what
// happened, where on the disc, and whether the log can be trusted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "report/atomic_file.h"
#include "report/checker.h"
#include "report/disc_check.h"
#include "report/html.h"
#include "report/json.h"
#include "report/check_summary.h"
#include "tools/package.h" // versionLine

namespace {

constexpr int kExitUsage = static_cast<int>(report::Verdict::InputError);
constexpr std::size_t kReadBlock = 1 << 20;
constexpr std::size_t kTextProbe = 4096;                     // bytes looked at to tell text from binary
constexpr auto kFollowPoll = std::chrono::milliseconds(250);  // a growing log is read this often
constexpr auto kFollowRefresh = std::chrono::seconds(3);      // and its reports rewritten this often
constexpr auto kProgressRedraw = std::chrono::milliseconds(250);

volatile std::sig_atomic_t interrupted = 0;

extern "C" void onSignal(int) { interrupted = 1; }

struct Options {
  std::string log;
  std::string disc;
  std::string json;
  std::string html;
  bool follow = false;
};

int usageError(const std::string& what) {
  std::fprintf(stderr, "varn-log: %s\n", what.c_str());
  return kExitUsage;
}

const char* kExitHelp =
    "Exit status (the verdict of the check):\n"
    "  0  a consistent log of a passed run\n"
    "  1  a consistent log of a failed run (the iteration and its disc bytes, or the set-up failure)\n"
    "  2  bad usage or input: a missing, unreadable or binary log, a directory, an empty log or one\n"
    "     without a line of the tool, an unusable --disc image, a report file that could not be written\n"
    "     or that names the log, the image or the other report\n"
    "  3  an incomplete log: it ends before a verdict (the last whole iteration is named)\n"
    "  4  the log contradicts the pattern or itself (the first contradiction and its line number)\n";

// Text, or a capture of something else: a start that is more than a tenth control characters
// (NUL included). A few stray bytes, as line noise leaves in real captures, are only foreign lines.
bool looksBinary(const std::string& probe) {
  std::size_t control = 0;
  for (const char ch : probe) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' && c != 0x1b) || c == 0x7f) ++control;
  }
  return control * 10 > probe.size();
}

class Progress {
 public:
  explicit Progress(bool on) : on_(on) {}
  void show(const std::string& text, bool force = false) {
    if (!on_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - last_ < kProgressRedraw) return;
    last_ = now;
    std::fprintf(stderr, "\r\033[Kvarn-log: %s", text.c_str());
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (!shown_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point last_{};
};

bool writeReports(const Options& o, const report::Results& results) {
  bool ok = true;
  std::string error;
  if (!o.json.empty() &&
      !report::writeFileAtomically(o.json, [&](std::ostream& out) { report::writeJson(results, out); }, error)) {
    std::fprintf(stderr, "varn-log: %s\n", error.c_str());
    ok = false;
  }
  if (!o.html.empty() &&
      !report::writeFileAtomically(o.html, [&](std::ostream& out) { report::writeHtml(results, out); }, error)) {
    std::fprintf(stderr, "varn-log: %s\n", error.c_str());
    ok = false;
  }
  return ok;
}

report::Results finalResults(const report::Checker& checker, const Options& o) {
  report::Results results = checker.results();
  if (!o.disc.empty()) report::checkDisc(results, o.disc);
  return results;
}

int check(const Options& o) {
  // A report written over the log (one --follow may still be reading), the image or the other report
  // would destroy it: refused before anything is read or written.
  const std::string clash = report::reportClash({{o.json, "--json"}, {o.html, "--html"}},
                                                {{o.log == "-" ? std::string() : o.log, "the log"},
                                                 {o.disc, "the --disc image"},
                                                 report::standardOutputFile()});
  if (!clash.empty()) return usageError(clash);
  std::string error;
  if (!o.disc.empty() && !report::openableImage(o.disc, error)) return usageError(error);
  if (!o.json.empty() && !report::reportPathUsable(o.json, "--json", error)) return usageError(error);
  if (!o.html.empty() && !report::reportPathUsable(o.html, "--html", error)) return usageError(error);

  const bool isStdin = o.log == "-";
  const std::string name = isStdin ? std::string("standard input") : "log \"" + o.log + "\"";
  int fd = 0;
  if (!isStdin) {
    // A FIFO's open waits for its writer, as with any reader of a pipe.
    fd = ::open(o.log.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return usageError(name + ": " + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) return usageError(name + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return usageError(name + ": is a directory");
  // Only a regular file can grow under a reader; a pipe's end of file is the end of the log.
  const bool canGrow = S_ISREG(info.st_mode);

  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART: a blocked read returns at once on Ctrl-C
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);

  report::Checker checker(o.log);
  Progress progress(::isatty(STDERR_FILENO) != 0);
  std::vector<char> block(kReadBlock);
  std::string probe;
  bool probed = false;
  auto lastRefresh = std::chrono::steady_clock::now() - kFollowRefresh; // the first refresh is at once
  std::string lastShown;

  const auto refresh = [&](bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastRefresh < kFollowRefresh) return;
    lastRefresh = now;
    checker.verifyPending();
    const report::Results results = checker.results();
    const std::string line = report::checkProgressText(results);
    if (line != lastShown) {
      progress.clear();
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
      lastShown = line;
    }
    writeReports(o, results);
  };

  while (!interrupted) {
    const ssize_t n = ::read(fd, block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      progress.clear();
      return usageError(name + ": " + std::strerror(e));
    }
    if (n > 0) {
      if (!probed) {
        probe.append(block.data(), std::min<std::size_t>(static_cast<std::size_t>(n), kTextProbe - probe.size()));
        if (probe.size() >= kTextProbe) {
          probed = true;
          if (looksBinary(probe)) return usageError(name + ": not text (binary data in its first " +
                                                    std::to_string(kTextProbe) + " bytes)");
        }
      }
      checker.feed(block.data(), static_cast<std::size_t>(n));
      char text[96];
      std::snprintf(text, sizeof text, "%.1f MB read, %llu iterations", static_cast<double>(checker.bytes()) / 1e6,
                    static_cast<unsigned long long>(checker.iterationsRead()));
      progress.show(text);
      if (o.follow) {
        refresh(false);
        if (checker.verdictReached()) {
          checker.verifyPending();
          if (checker.verdictReached()) break;
        }
      }
      continue;
    }
    // End of file.
    if (!probed && !probe.empty() && looksBinary(probe)) {
      return usageError(name + ": not text (binary data)");
    }
    if (!o.follow || !canGrow) break;
    checker.verifyPending();
    if (checker.verdictReached()) break;
    refresh(false);
    std::this_thread::sleep_for(kFollowPoll);
  }
  if (!isStdin) ::close(fd);

  progress.show("digesting the pattern sections", true);
  checker.finish();
  progress.clear();
  const report::Results results = finalResults(checker, o);
  std::fputs(report::checkSummaryText(results).c_str(), stdout);
  if (interrupted) std::fprintf(stderr, "varn-log: interrupted; the reports cover the log read so far\n");
  const bool written = writeReports(o, results);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "varn-log: could not write standard output\n");
    return kExitUsage;
  }
  return written ? static_cast<int>(results.verdict) : kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
  CLI::App app{"Checks a console log of the VARN raw-read stress test: re-derives every line from the pattern\n"
               "definition, says whether the run passed or failed and where on the disc, and whether the\n"
               "log can be trusted.",
               "varn-log"};
  app.require_subcommand(1);
  app.set_version_flag("--version", tools::versionLine("varn-log"), "Print the version and exit");
  Options o;
  CLI::App* checkCommand = app.add_subcommand("check", "Check LOG (a file, or - for standard input)");
  checkCommand->add_option("LOG", o.log, "The console log")->required();
  checkCommand->add_option("--disc", o.disc,
                           "A disc image (the burned one, or a dump read back): tells a bad burn from a read fault")
      ->type_name("IMAGE");
  // An empty name (an unset variable) is refused rather than taken for no report.
  const CLI::Validator named([](std::string& v) { return v.empty() ? std::string("the file name is empty") : std::string(); }, "");
  checkCommand->add_option("--json", o.json, "Write the summary and the problem records as JSON")->type_name("FILE")->check(named);
  checkCommand->add_option("--html", o.html, "Write a self-contained page with the disc picture")->type_name("FILE")->check(named);
  checkCommand->add_flag("--follow", o.follow,
                         "Keep reading a log that is still being written; stop at the verdict or on Ctrl-C");
  app.footer(kExitHelp);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "varn-log: %s; see --help\n", e.what());
    return kExitUsage;
  }
  return check(o);
}
