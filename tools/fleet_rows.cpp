// tools/fleet_rows.cpp - a campaign's rows as JSON lines, and the shard option.
#include "tools/fleet_rows.h"

#include <fcntl.h>  // open, O_APPEND
#include <unistd.h> // write, close

#include <cerrno>
#include <cstring> // strerror

#include <nlohmann/json.hpp>

#include "tools/fault_classifier.h"  // toString(Outcome)
#include "tools/fault_enumeration.h" // Enumeration, EnumerationSpec
#include "tools/stop_signals.h"      // signalName

namespace tools {

namespace {

// A decimal number of at most 6 digits, no sign or spaces.
bool smallNumber(const std::string& text, unsigned& value) {
  // Six digits give at most 999999, so the sum below cannot overflow. `value` may be changed even
  // when the text is refused.
  if (text.empty() || text.size() > 6) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

// Compact output with escaped line breaks keeps each row on one line, and invalid UTF-8 is
// replaced instead of throwing.
std::string line(const nlohmann::ordered_json& row) {
  return row.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

} // namespace

bool parseShard(const std::string& text, Shard& shard, std::string& error) {
  const std::size_t slash = text.find('/');
  unsigned k = 0, n = 0;
  // The text splits at the first slash, so "2/4/5" leaves "4/5" as N and is refused for its second
  // slash.
  if (slash == std::string::npos || !smallNumber(text.substr(0, slash), k) || !smallNumber(text.substr(slash + 1), n)) {
    error = "--shard takes K/N, shard K of N (for example 2/4)";
    return false;
  }
  // Refusing K = 0 also keeps k - 1 below from wrapping. "2/4" becomes index 1, count 4; on
  // failure `shard` is left unchanged.
  if (n == 0 || n > kMaxShards || k == 0 || k > n) {
    error = "--shard " + text + ": K/N needs 1 <= K <= N <= " + std::to_string(kMaxShards);
    return false;
  }
  shard.index = k - 1;
  shard.count = n;
  return true;
}

// Adds back the 1 that parseShard took off, so index 1 of 4 reads "2/4" again.
std::string shardText(const Shard& shard) {
  return std::to_string(shard.index + 1) + "/" + std::to_string(shard.count);
}

// The case rows come first and the shard's counts row last, which is written even when there are
// no results. A null "stoppedBy" or "error" means there was none.
std::string enumerationRows(const EnumerationSpec& spec, const Shard& shard, const Enumeration& e,
                            const std::string& tool) {
  std::string out;
  const std::string where = shardText(shard);
  for (const CaseResult& r : e.results) {
    out += line({{"row", kFaultCaseRow},
                 {"shard", where},
                 {"index", r.index},
                 {"id", r.fault.id},
                 {"call", r.fault.call},
                 {"fault", r.fault.fault},
                 {"outcome", toString(r.outcome)},
                 {"how", r.how},
                 {"rerun", r.rerun},
                 {"tool", tool}});
  }
  nlohmann::ordered_json summary = {{"row", kFaultShardRow},
                                    {"shard", where},
                                    {"stopAfter", spec.stopAfter},
                                    {"target", spec.image.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(spec.image)},
                                    {"calls", e.calls},
                                    {"commands", e.commands},
                                    {"cases", e.allCases},
                                    {"planned", e.planned},
                                    {"made", e.results.size()},
                                    {"stoppedBy", e.stoppedBy != 0 ? nlohmann::ordered_json(signalName(e.stoppedBy))
                                                                   : nlohmann::ordered_json(nullptr)},
                                    {"error", e.error.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(e.error)},
                                    {"tool", tool}};
  return out + line(summary);
}

bool appendRows(const std::string& path, const std::string& rows, std::string& error) {
  // O_APPEND places each write at the file's current end, so shards sharing one file do not
  // overwrite each other's rows. The file is created even when `rows` is empty.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = "--jsonl \"" + path + "\": cannot be opened: " + std::strerror(errno);
    return false;
  }
  // One write: a regular file takes it whole at its end. Should it take less (a full disc, a
  // signal), the rest follows at once; the file then says so by a row cut short or missing.
  std::size_t done = 0;
  while (done < rows.size()) {
    const ssize_t n = ::write(fd, rows.data() + done, rows.size() - done);
    // Interrupted before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before close, which could change errno. A write that returns 0 sets
      // no errno, so ENOSPC is given as the reason.
      error = "--jsonl \"" + path + "\": could not be written: " + std::strerror(n < 0 ? errno : ENOSPC);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so success is not returned until this
  // has passed.
  if (::close(fd) != 0) {
    error = "--jsonl \"" + path + "\": could not be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

} // namespace tools
