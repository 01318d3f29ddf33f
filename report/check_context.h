// report/check_context.h - what a report says about the check itself beside what the checker found:
// the program and its build, the command line, when the check ran, the log's name, size and digest,
// the labels given for the run, and whether a report of a check still going is its last one.
#ifndef REPORT_CHECK_CONTEXT_H
#define REPORT_CHECK_CONTEXT_H

#include <chrono>   // system_clock: the check's times
#include <cstddef>  // size_t
#include <cstdint>  // the log's size
#include <optional>
#include <string>
#include <utility>  // pair: a label
#include <vector>

#include <openssl/types.h> // EVP_MD_CTX: the log's SHA-256 as it is read

namespace report {

using Clock = std::chrono::system_clock;

// The program that made the report and the build it came from.
struct ToolInfo {
  std::string name;          // "varn-log", "varn-sim"
  std::string version;       // the project version
  std::string commit;        // the commit it was built from, "" when not built from a checkout
  bool localChanges = false; // tracked files differed from that commit
};

// The log as the check read it. sha256 is "" when it was not computed.
struct LogFacts {
  std::string name; // as given on the command line ("-": standard input)
  std::uint64_t size = 0;
  std::string sha256; // 64 lower-case hex digits
};

struct CheckContext {
  ToolInfo tool;
  std::vector<std::string> command; // the program's arguments, the program itself first
  std::optional<Clock::time_point> start, end; // end: none while the check goes on
  std::optional<Clock::time_point> updated;    // when this report was written
  LogFacts log;
  std::vector<std::pair<std::string, std::string>> labels; // KEY, VALUE in the order given
  bool final = true;        // no later report of this check follows (a --follow report says false)
  bool interrupted = false; // a stop signal ended the check before its log did
};

// "2026-12-25T05:30:00Z": UTC, whole seconds.
std::string isoTime(Clock::time_point t);

// One --label argument, KEY=VALUE, into a label: "" or what is wrong with it. A key is letters,
// digits, '_', '-' and '.'; a value is not empty and holds no control bytes (it travels into
// JSON, XML attributes and one-line summaries).
std::string parseLabel(const std::string& argument, std::pair<std::string, std::string>& label);

// The log's size and SHA-256, fed the bytes as the check reads them (nothing is read twice).
// Without `sha256` (no report that names the digest) only the size is counted and the digest is "".
class LogDigest {
 public:
  explicit LogDigest(bool sha256 = true);
  ~LogDigest();
  LogDigest(const LogDigest&) = delete;
  LogDigest& operator=(const LogDigest&) = delete;

  void update(const void* data, std::size_t n);
  std::uint64_t size() const { return size_; }
  // The digest of the bytes fed so far (more may follow), "" when not computed.
  std::string sha256() const;

 private:
  EVP_MD_CTX* context_;
  std::uint64_t size_ = 0;
};

} // namespace report

#endif // REPORT_CHECK_CONTEXT_H
