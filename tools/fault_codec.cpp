// tools/fault_codec.cpp - the bytes a run of the fault enumeration sends back from its child process.
#include "tools/fault_codec.h"

#include <cstdint>
#include <cstring> // memcpy
#include <type_traits>

namespace tools {

namespace {

// The first byte: what follows.
constexpr std::uint8_t kFailure = 0;
constexpr std::uint8_t kRun = 1;

// Copies the value's bytes as they lie in memory, so Reader::get must be called with the same type
// to read the same number of bytes. The assertion rejects types such as std::string, whose bytes
// would hold a pointer that means nothing in another process.
template <typename T>
void put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}
// The length goes first, as eight bytes, so the text may hold any byte, line ends and zeros
// included: "abc" takes 8 + 3 = 11 bytes.
void putString(std::string& out, const std::string& s) {
  put(out, static_cast<std::uint64_t>(s.size()));
  out += s;
}
template <typename T>
void putAll(std::string& out, const std::vector<T>& values) {
  put(out, static_cast<std::uint64_t>(values.size()));
  for (const T& v : values) put(out, v);
}

// Reads back what the put functions wrote, in the same order. It holds only a reference, so the
// string must outlive it. at_ never passes the end, so size() - at_ cannot wrap. A failed read may
// already have consumed a length, so callers give up at the first false.
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  template <typename T>
  bool get(T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    if (data_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, data_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool getString(std::string& s) {
    std::uint64_t n = 0;
    // Comparing n with the bytes left, rather than at_ + n with the size, keeps a huge n from
    // overflowing the sum.
    if (!get(n) || data_.size() - at_ < n) return false;
    s.assign(data_, at_, n);
    at_ += n;
    return true;
  }
  // A count of values of `size` bytes each that the bytes left can hold, or false.
  bool getCount(std::uint64_t& n, std::size_t size) { return get(n) && n <= (data_.size() - at_) / size; }
  template <typename T>
  bool getAll(std::vector<T>& values) {
    std::uint64_t n = 0;
    // The count is checked before the resize, so damaged bytes cannot ask for a huge allocation:
    // with 40 bytes left and 16-byte values, a count above 2 is refused.
    if (!getCount(n, sizeof(T))) return false;
    values.resize(n);
    // These reads need no check, as getCount has made sure that all n values fit.
    for (T& v : values) get(v);
    return true;
  }
  bool atEnd() const { return at_ == data_.size(); }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

// getObserved reads these fields in this order and with these widths; change both together.
void putObserved(std::string& out, const Observed& o) {
  put(out, kRun);
  putString(out, o.text);
  put(out, o.status);
  putString(out, o.end);
  put(out, static_cast<std::uint8_t>(o.applied ? 1 : 0));
  put(out, static_cast<std::int32_t>(o.check.verdict));
  putString(out, o.check.verdictText);
  put(out, static_cast<std::uint64_t>(o.check.reports.size()));
  for (const ToolReport& r : o.check.reports) {
    putString(out, r.what);
    putString(out, r.line);
  }
}

bool getReports(Reader& in, std::vector<ToolReport>& reports) {
  std::uint64_t n = 0;
  // Each report takes at least its two lengths.
  if (!in.getCount(n, 2 * sizeof(std::uint64_t))) return false;
  reports.resize(n);
  for (ToolReport& r : reports) {
    if (!in.getString(r.what) || !in.getString(r.line)) return false;
  }
  return true;
}

enum class Got { Run, Failure, CutShort };

// A run's own part of the bytes, or the failure they report instead (its reason in `error`).
Got getObserved(Reader& in, Observed& o, std::string& error) {
  std::uint8_t kind = kFailure, applied = 0;
  if (!in.get(kind)) return Got::CutShort;
  if (kind == kFailure) return in.getString(error) ? Got::Failure : Got::CutShort;
  std::int32_t verdict = 0;
  // The chain stops at the first field that fails, leaving the earlier ones filled in o.
  if (kind != kRun || !in.getString(o.text) || !in.get(o.status) || !in.getString(o.end) || !in.get(applied) ||
      !in.get(verdict) || !in.getString(o.check.verdictText) || !getReports(in, o.check.reports)) {
    return Got::CutShort;
  }
  o.applied = applied != 0;
  o.check.verdict = static_cast<report::Verdict>(verdict);
  return Got::Run;
}

} // namespace

std::string encodeFaulted(const Observed& observed) {
  std::string out;
  putObserved(out, observed);
  return out;
}

std::string encodeUntouched(const Observation& observation) {
  std::string out;
  putObserved(out, observation.observed);
  putAll(out, observation.calls);
  putAll(out, observation.commands);
  return out;
}

std::string encodeFailure(const std::string& error) {
  std::string out;
  put(out, kFailure);
  putString(out, error);
  return out;
}

bool decodeFaulted(const std::string& data, Observed& observed, std::string& error) {
  Reader in(data);
  const Got got = getObserved(in, observed, error);
  // getObserved has already put the child's own reason in error.
  if (got == Got::Failure) return false;
  // Leftover bytes count as a failure too: an untouched run's bytes are refused here, since its
  // two counts alone add 16.
  if (got == Got::Run && in.atEnd()) return true;
  error = "a run's report was cut short";
  return false;
}

bool decodeUntouched(const std::string& data, Observation& observation, std::string& error) {
  Reader in(data);
  const Got got = getObserved(in, observation.observed, error);
  if (got == Got::Failure) return false;
  if (got == Got::Run && in.getAll(observation.calls) && in.getAll(observation.commands) && in.atEnd()) return true;
  error = "the untouched run's report was cut short";
  return false;
}

} // namespace tools
