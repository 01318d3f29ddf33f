// report/explain.cpp - the mechanisms behind a failed section's digest, tested cheapest first on as
// many threads as the process may use, within a time bound.
#include "report/explain.h"

#include <fcntl.h>
#include <openssl/md5.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime> // clock_gettime: the search's processor time
#include <thread>

#include "report/checker.h" // discRangeText
#include "report/results.h" // Results, Problem
#include "sim/pattern.h"    // testDisc, kTestDiscSize

// OpenSSL 3 marks the MD5_* calls deprecated in favour of EVP; a context that can be copied after
// every chunk is what the search needs, and the plain context is that.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace report {

namespace {

using Kind = ExplanationKind;
constexpr std::uint32_t kChunk = sim::kLoopChunk;
// Shifts by whole chunks are tried up to this far each way.
constexpr std::int64_t kShiftChunks = (std::int64_t{1} << 20) / kChunk;

std::uint32_t chunkLength(const sim::Section& s, std::uint32_t k) {
  const std::uint32_t left = s.size - k * kChunk;
  return left < kChunk ? left : kChunk;
}

bool known(const DiscBytes& disc, std::int64_t offset, std::uint64_t n) {
  return offset >= 0 && static_cast<std::uint64_t>(offset) >= disc.knownBegin() &&
         static_cast<std::uint64_t>(offset) <= disc.knownEnd() && n <= disc.knownEnd() - static_cast<std::uint64_t>(offset);
}

bool readKnown(const DiscBytes& disc, std::int64_t offset, std::uint8_t* dst, std::size_t n) {
  if (n == 0) return true;
  return known(disc, offset, n) && disc.read(static_cast<std::uint64_t>(offset), dst, n);
}

bool chunkKind(Kind k) {
  return k == Kind::NoTransfer || k == Kind::ZeroFill || k == Kind::FfFill || k == Kind::ShortTransfer;
}

std::int64_t threadCpuNs() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

Digest md5(const std::uint8_t* p, std::size_t n) {
  Digest d{};
  MD5(p, n, d.data());
  return d;
}

// The section's own bytes, the buffer before it, and where each chunk's mechanism starts from.
struct Ground {
  sim::Section section;
  std::uint32_t chunks = 0;
  std::vector<std::uint8_t> bytes;  // the disc's bytes of the section
  std::uint8_t before[kChunk] = {}; // the buffer as the section begins
  bool beforeKnown = false;

  // What the buffer holds as chunk k is read: the previous chunk's bytes (a full one: only the
  // last chunk can be short), or the buffer before the section.
  const std::uint8_t* held(std::uint32_t k) const { return k == 0 ? before : bytes.data() + (k - 1) * kChunk; }
  bool heldKnown(std::uint32_t k) const { return k > 0 || beforeKnown; }
};

// Chunk j's bytes (j in m's chunks) as a chunk mechanism delivers them into out (chunk length).
bool chunkBytes(const Mechanism& m, const Ground& g, std::uint32_t j, std::uint8_t* out) {
  const std::uint32_t n = chunkLength(g.section, j);
  switch (m.kind) {
    case Kind::NoTransfer:
      if (!g.heldKnown(m.firstChunk)) return false;
      std::memcpy(out, g.held(m.firstChunk), n);
      return true;
    case Kind::ZeroFill: std::memset(out, 0, n); return true;
    case Kind::FfFill: std::memset(out, 0xFF, n); return true;
    case Kind::ShortTransfer: {
      if (!g.heldKnown(j)) return false;
      const std::uint32_t got = static_cast<std::uint32_t>(m.value);
      std::memcpy(out, g.bytes.data() + std::size_t{j} * kChunk, got);
      std::memcpy(out + got, g.held(j) + got, n - got);
      return true;
    }
    default: return false;
  }
}

bool ground(const sim::Section& s, std::uint32_t firstIteration, const DiscBytes& disc, Ground& g) {
  g.section = s;
  g.chunks = s.chunks();
  g.bytes.resize(s.size);
  if (!readKnown(disc, static_cast<std::int64_t>(s.discBegin()), g.bytes.data(), s.size)) return false;
  g.beforeKnown = bufferBefore(s, firstIteration, disc, g.before);
  return true;
}

// The whole section as m delivers it, from the ground already read.
bool build(const Mechanism& m, const Ground& g, const DiscBytes& disc, std::uint32_t firstIteration,
           std::vector<std::uint8_t>& out) {
  const sim::Section& s = g.section;
  const std::int64_t begin = static_cast<std::int64_t>(s.discBegin());
  out = g.bytes;
  switch (m.kind) {
    case Kind::NoTransfer:
    case Kind::ZeroFill:
    case Kind::FfFill:
    case Kind::ShortTransfer:
      for (std::uint32_t j = m.firstChunk; j <= m.lastChunk && j < g.chunks; ++j) {
        if (!chunkBytes(m, g, j, out.data() + std::size_t{j} * kChunk)) return false;
      }
      return true;
    case Kind::Shifted: return readKnown(disc, begin + m.value, out.data(), s.size);
    case Kind::WordOffsetAsBytes:
      for (std::uint32_t k = 0; k < g.chunks; ++k) {
        const std::int64_t from = (begin + std::int64_t{k} * kChunk) / 4;
        if (!readKnown(disc, from, out.data() + std::size_t{k} * kChunk, chunkLength(s, k))) return false;
      }
      return true;
    case Kind::PreviousSection: {
      if (s.iteration <= firstIteration) return false;
      const sim::Section prev = sim::sectionOf(s.iteration - 1);
      return readKnown(disc, static_cast<std::int64_t>(prev.discBegin()), out.data(), s.size);
    }
    case Kind::Swap16:
      for (std::size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
      return true;
    case Kind::Swap32:
      for (std::size_t i = 0; i + 3 < out.size(); i += 4) {
        std::swap(out[i], out[i + 3]);
        std::swap(out[i + 1], out[i + 2]);
      }
      return true;
    case Kind::BadBurn: return true;
    case Kind::None:
    case Kind::Unexplained: return false;
  }
  return false;
}

// The candidates in the order they are tested, cheapest first: the first that fits is the
// explanation (any other that gives the same bytes is found afterwards, by comparing bytes).
std::vector<Mechanism> candidates(const ExplainRequest& rq, const Ground& g, const DiscBytes& disc) {
  std::vector<Mechanism> list;
  const std::uint32_t n = g.chunks;
  const std::uint32_t errors = rq.readErrors;
  if (rq.image) list.push_back({Kind::BadBurn, 0, 0, 0});
  for (std::uint32_t k = 0; k < n; ++k) list.push_back({Kind::NoTransfer, k, k, 0});
  // A run to the end: the drive stopped transferring. With read-error lines, at most that many
  // chunks can have failed; a run of exactly that many anywhere is the errors side by side.
  for (std::uint32_t k = 0; k + 1 < n; ++k) {
    if (errors == 0 || n - k <= errors) list.push_back({Kind::NoTransfer, k, n - 1, 0});
  }
  if (errors >= 2) {
    for (std::uint32_t k = 0; k + errors < n; ++k) list.push_back({Kind::NoTransfer, k, k + errors - 1, 0});
  }
  for (std::uint32_t k = 0; k < n; ++k) list.push_back({Kind::ZeroFill, k, k, 0});
  for (std::uint32_t k = 0; k < n; ++k) list.push_back({Kind::FfFill, k, k, 0});
  for (std::uint32_t k = 0; k < n; ++k) {
    for (std::uint32_t got = 512; got < chunkLength(g.section, k); got += 512) list.push_back({Kind::ShortTransfer, k, k, got});
  }
  const std::int64_t singled = n == 1 ? 0 : rq.singledOutChunk;
  if (singled >= 0 && singled < n) {
    const std::uint32_t k = static_cast<std::uint32_t>(singled);
    for (std::uint32_t got = 4; got < chunkLength(g.section, k); got += 4) {
      if (got % 512 != 0) list.push_back({Kind::ShortTransfer, k, k, got});
    }
  }
  // One digest each, before the two thousand shifts that make most of a whole search's cost.
  list.push_back({Kind::WordOffsetAsBytes, 0, 0, 0});
  list.push_back({Kind::PreviousSection, 0, 0, 0});
  list.push_back({Kind::Swap16, 0, 0, 0});
  list.push_back({Kind::Swap32, 0, 0, 0});
  const std::int64_t begin = static_cast<std::int64_t>(g.section.discBegin());
  for (std::int64_t c = 1; c <= kShiftChunks; ++c) {
    for (const std::int64_t shift : {c * kChunk, -c * std::int64_t{kChunk}}) {
      if (known(disc, begin + shift, g.section.size)) list.push_back({Kind::Shifted, 0, 0, shift});
    }
  }
  return list;
}

// The search's shared state: prefix digests of the section, one per chunk boundary.
struct Search {
  const ExplainRequest& rq;
  const Ground& g;
  const DiscBytes& disc;
  std::vector<MD5_CTX> prefix; // prefix[k]: the context after chunks 0 to k-1

  // Whether m gives the printed digest; nullopt-like false when its bytes are not known.
  bool fits(const Mechanism& m, std::vector<std::uint8_t>& scratch) const {
    const sim::Section& s = g.section;
    if (m.kind == Kind::BadBurn) return md5(g.bytes.data(), s.size) == rq.diskSum;
    if (chunkKind(m.kind)) {
      MD5_CTX ctx = prefix[m.firstChunk];
      std::uint8_t chunk[kChunk];
      for (std::uint32_t j = m.firstChunk; j <= m.lastChunk; ++j) {
        if (!chunkBytes(m, g, j, chunk)) return false;
        MD5_Update(&ctx, chunk, chunkLength(s, j));
      }
      const std::size_t rest = std::min<std::size_t>(s.size, std::size_t{m.lastChunk + 1} * kChunk);
      MD5_Update(&ctx, g.bytes.data() + rest, s.size - rest);
      Digest d{};
      MD5_Final(d.data(), &ctx);
      return d == rq.diskSum;
    }
    if (m.kind == Kind::Shifted) {
      const std::uint64_t from = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.discBegin()) + m.value);
      if (const std::uint8_t* p = disc.view(from, s.size)) return md5(p, s.size) == rq.diskSum;
    }
    if (!build(m, g, disc, rq.firstIteration, scratch)) return false;
    return md5(scratch.data(), s.size) == rq.diskSum;
  }
};

std::string chunkName(std::uint32_t first, std::uint32_t last) {
  return first == last ? "chunk " + std::to_string(first) : "chunks " + std::to_string(first) + " to " + std::to_string(last);
}

std::string signedBytes(std::int64_t v) {
  const std::uint64_t mag = static_cast<std::uint64_t>(v < 0 ? -v : v);
  std::string s = std::to_string(mag) + (mag == 1 ? " byte" : " bytes");
  return s + (v < 0 ? " before it" : " further on");
}

std::string hexNumber(std::uint64_t v) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(v));
  return text;
}

// The line for a person: mechanism, chunks with their disc bytes, evidence.
std::string describe(const Mechanism& m, const ExplainRequest& rq, const Ground& g, const ExplainedRange* r) {
  const sim::Section& s = g.section;
  const std::string where = r != nullptr ? chunkName(m.firstChunk, m.lastChunk) + " (" + discRangeText(r->discBegin, r->discEnd) + ")" : "";
  const std::string held = m.firstChunk == 0 ? (s.iteration <= rq.firstIteration ? "the zeros the buffer held before the first read"
                                                                                  : "the previous section's last bytes")
                                             : "the previous chunk's bytes";
  const std::string errors = std::to_string(rq.readErrors) + (rq.readErrors == 1 ? " read-error line" : " read-error lines");
  switch (m.kind) {
    case Kind::NoTransfer:
      if (rq.readErrors > 0) {
        return where + " kept " + held + ": the reported read errors explain the mismatch (" + errors +
               ", the failed reads transferred nothing)";
      }
      if (m.lastChunk + 1 == g.chunks && m.lastChunk > m.firstChunk) {
        return where + " kept " + held + ": the drive stopped transferring at chunk " + std::to_string(m.firstChunk) +
               " while its reads reported done";
      }
      return where + " kept " + held + ": the read reported done but transferred nothing";
    case Kind::ZeroFill: return where + " came back as zeros: the drive filled the chunk with zeros";
    case Kind::FfFill: return where + " came back as 0xFF bytes: the drive filled the chunk with 0xFF";
    case Kind::ShortTransfer:
      return where + " transferred only its first " + std::to_string(m.value) + " of " + std::to_string(chunkLength(s, m.firstChunk)) +
             " bytes; the rest is what the buffer held: a short transfer";
    case Kind::Shifted: {
      const std::int64_t sectors = m.value % 2048 == 0 ? m.value / 2048 : 0;
      const std::uint64_t from = static_cast<std::uint64_t>(static_cast<std::int64_t>(s.discBegin()) + m.value);
      return "the whole section came from " + signedBytes(m.value) + " (" + discRangeText(from, from + s.size) + ")" +
             (sectors == 1 || sectors == -1 ? ": a sector address off by one"
              : sectors != 0                ? ": a sector address off by " + std::to_string(sectors < 0 ? -sectors : sectors) + " sectors"
                                            : ": a read address off by whole chunks");
    }
    case Kind::WordOffsetAsBytes:
      return "each chunk came from the disc byte its command's word offset names taken as a byte offset (chunk 0 from disc byte " +
             hexNumber(s.discBegin() / 4) + "): the driver took the word offset for a byte offset";
    case Kind::PreviousSection: {
      const sim::Section prev = sim::sectionOf(s.iteration - 1);
      return "the section holds the bytes of the previous iteration's section (iteration " + std::to_string(prev.iteration) + ", from disc byte " +
             hexNumber(prev.discBegin()) + "): the drive read the previous address";
    }
    case Kind::Swap16: return "every 16-bit unit of the section has its two bytes swapped: a byte-order mistake in the driver";
    case Kind::Swap32: return "every 32-bit unit of the section has its bytes reversed: a byte-order mistake in the driver";
    case Kind::BadBurn:
      return "the image's section gives the printed digest: the drive read what is on the disc, and the disc differs from "
             "the pattern (a bad burn)";
    case Kind::None:
    case Kind::Unexplained: break;
  }
  return {};
}

ExplainedRange rangeOf(const Mechanism& m, const sim::Section& s) {
  ExplainedRange r;
  r.firstChunk = m.firstChunk;
  r.lastChunk = m.lastChunk;
  r.discBegin = s.discBegin() + std::uint64_t{m.firstChunk} * kChunk;
  r.discEnd = s.discBegin() + std::uint64_t{m.lastChunk} * kChunk + chunkLength(s, m.lastChunk);
  return r;
}

// Every other kind that gives exactly `x`: chunk mechanisms only where x differs from the disc (or
// anywhere, where it does not), the others by their whole bytes. Cheap: bytes are compared, not
// digested.
std::vector<Kind> alsoFitting(const Mechanism& primary, const std::vector<std::uint8_t>& x, const ExplainRequest& rq, const Ground& g,
                              const DiscBytes& disc) {
  const sim::Section& s = g.section;
  std::vector<std::uint32_t> differs;
  for (std::uint32_t k = 0; k < g.chunks; ++k) {
    const std::size_t at = std::size_t{k} * kChunk;
    if (std::memcmp(x.data() + at, g.bytes.data() + at, chunkLength(s, k)) != 0) differs.push_back(k);
  }
  auto sameChunks = [&](const Mechanism& m) {
    std::uint8_t chunk[kChunk];
    for (std::uint32_t j = m.firstChunk; j <= m.lastChunk; ++j) {
      if (!chunkBytes(m, g, j, chunk) || std::memcmp(chunk, x.data() + std::size_t{j} * kChunk, chunkLength(s, j)) != 0) return false;
    }
    return true;
  };
  // A single chunk mechanism: x may differ from the disc in that chunk alone.
  auto anySingle = [&](Kind kind, std::uint32_t step) {
    if (differs.size() > 1) return false;
    for (std::uint32_t k = 0; k < g.chunks; ++k) {
      if (!differs.empty() && differs[0] != k) continue;
      if (kind != Kind::ShortTransfer) {
        if (sameChunks({kind, k, k, 0})) return true;
        continue;
      }
      for (std::uint32_t got = step; got < chunkLength(s, k); got += step) {
        if (sameChunks({kind, k, k, got})) return true;
      }
    }
    return false;
  };
  std::vector<std::uint8_t> scratch;
  auto sameWhole = [&](const Mechanism& m) { return build(m, g, disc, rq.firstIteration, scratch) && scratch == x; };

  std::vector<Kind> out;
  auto add = [&](Kind k, bool fits) {
    if (k != primary.kind && fits) out.push_back(k);
  };
  add(Kind::NoTransfer, [&] {
    if (anySingle(Kind::NoTransfer, 0)) return true;
    if (differs.empty()) return false;
    const std::uint32_t k = differs[0], n = g.chunks;
    if ((rq.readErrors == 0 || n - k <= rq.readErrors) && sameChunks({Kind::NoTransfer, k, n - 1, 0})) return true;
    return rq.readErrors >= 2 && k + rq.readErrors <= n && sameChunks({Kind::NoTransfer, k, k + rq.readErrors - 1, 0});
  }());
  add(Kind::ZeroFill, anySingle(Kind::ZeroFill, 0));
  add(Kind::FfFill, anySingle(Kind::FfFill, 0));
  add(Kind::ShortTransfer, anySingle(Kind::ShortTransfer, 4));
  add(Kind::Shifted, [&] {
    for (std::int64_t c = 1; c <= kShiftChunks; ++c) {
      for (const std::int64_t shift : {c * kChunk, -c * std::int64_t{kChunk}}) {
        const std::int64_t from = static_cast<std::int64_t>(s.discBegin()) + shift;
        if (!known(disc, from, s.size)) continue;
        if (const std::uint8_t* p = disc.view(static_cast<std::uint64_t>(from), s.size)) {
          if (std::memcmp(p, x.data(), s.size) == 0) return true;
        } else if (sameWhole({Kind::Shifted, 0, 0, shift})) {
          return true;
        }
      }
    }
    return false;
  }());
  add(Kind::WordOffsetAsBytes, sameWhole({Kind::WordOffsetAsBytes, 0, 0, 0}));
  add(Kind::PreviousSection, sameWhole({Kind::PreviousSection, 0, 0, 0}));
  add(Kind::Swap16, sameWhole({Kind::Swap16, 0, 0, 0}));
  add(Kind::Swap32, sameWhole({Kind::Swap32, 0, 0, 0}));
  add(Kind::BadBurn, rq.image && x == g.bytes);
  return out;
}

} // namespace

std::uint64_t PatternBytes::knownBegin() const { return sim::kPatternBase; }
std::uint64_t PatternBytes::knownEnd() const { return sim::kTestDiscSize; }

bool PatternBytes::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
  if (offset < knownBegin() || offset > knownEnd() || n > knownEnd() - offset) return false;
  std::memcpy(dst, sim::testDisc() + offset, n);
  return true;
}

const std::uint8_t* PatternBytes::view(std::uint64_t offset, std::size_t n) const {
  if (offset < knownBegin() || offset > knownEnd() || n > knownEnd() - offset) return nullptr;
  return sim::testDisc() + offset;
}

bool ImageBytes::open(const std::string& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return false;
  if (S_ISREG(info.st_mode)) {
    size_ = static_cast<std::uint64_t>(info.st_size);
  } else {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return false;
    size_ = static_cast<std::uint64_t>(end);
  }
  return true;
}

ImageBytes::~ImageBytes() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageBytes::read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) const {
  if (fd_ < 0 || offset > size_ || n > size_ - offset) return false;
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, dst + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool bufferBefore(const sim::Section& section, std::uint32_t firstIteration, const DiscBytes& disc,
                  std::uint8_t (&buffer)[sim::kLoopChunk]) {
  std::memset(buffer, 0, sizeof buffer);
  // Walk back through the earlier sections: each one's last read wrote the front of the buffer,
  // its read before that (a full one) the whole of it. Bytes still unwritten keep older ones.
  std::uint32_t settled = 0; // buffer bytes [0, settled) are already decided by a later read
  std::vector<std::uint8_t> chunk(kChunk);
  for (std::uint32_t i = section.iteration; i > firstIteration && settled < kChunk;) {
    const sim::Section prev = sim::sectionOf(--i);
    const std::uint32_t n = prev.chunks();
    for (std::uint32_t k = n; k > 0 && settled < kChunk; --k) {
      const std::uint32_t len = chunkLength(prev, k - 1);
      if (len <= settled) continue;
      if (!readKnown(disc, static_cast<std::int64_t>(prev.discBegin() + std::uint64_t{k - 1} * kChunk), chunk.data(), len)) return false;
      std::memcpy(buffer + settled, chunk.data() + settled, len - settled);
      settled = len;
    }
  }
  return true;
}

bool mechanismBytes(const Mechanism& m, const sim::Section& section, std::uint32_t firstIteration, const DiscBytes& disc,
                    std::vector<std::uint8_t>& out) {
  Ground g;
  if (!ground(section, firstIteration, disc, g)) return false;
  if (chunkKind(m.kind) && (m.firstChunk > m.lastChunk || m.lastChunk >= g.chunks)) return false;
  return build(m, g, disc, firstIteration, out);
}

Explanation explainSection(const ExplainRequest& rq) {
  // The bound is processor time summed over the search's threads, so that what a search finds does
  // not depend on how busy the machine is; a wall-clock limit far beyond it guards a stalled one.
  using Clock = std::chrono::steady_clock;
  const std::int64_t budgetNs = static_cast<std::int64_t>(rq.budgetSeconds * 1e9);
  const Clock::time_point wallDeadline =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(10 * rq.budgetSeconds));
  PatternBytes pattern;
  const DiscBytes& disc = rq.disc != nullptr ? *rq.disc : pattern;
  const sim::Section& s = rq.section;

  Explanation e;
  e.kind = Kind::Unexplained;
  Ground g;
  if (s.size == 0 || !ground(s, rq.firstIteration, disc, g)) {
    e.text = s.size == 0 ? "an empty section: no mechanism can give a digest other than the empty input's"
                         : "the section's disc bytes are not known, so no mechanism was tested";
    e.searchComplete = s.size == 0;
    return e;
  }

  Search search{rq, g, disc, {}};
  search.prefix.resize(std::size_t{g.chunks} + 1);
  MD5_Init(&search.prefix[0]);
  for (std::uint32_t k = 0; k < g.chunks; ++k) {
    search.prefix[k + 1] = search.prefix[k];
    MD5_Update(&search.prefix[k + 1], g.bytes.data() + std::size_t{k} * kChunk, chunkLength(s, k));
  }

  const std::vector<Mechanism> list = candidates(rq, g, disc);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> best{list.size()};
  std::atomic<bool> cut{false};
  std::atomic<std::int64_t> usedNs{0};
  auto work = [&] {
    std::vector<std::uint8_t> scratch;
    std::int64_t last = threadCpuNs();
    for (std::size_t i = next++; i < list.size(); i = next++) {
      if (i > best.load()) return; // a fit earlier in the order is already found
      const std::int64_t now = threadCpuNs();
      if ((usedNs += now - last) > budgetNs || Clock::now() > wallDeadline) {
        cut = true;
        return;
      }
      last = now;
      if (!search.fits(list[i], scratch)) continue;
      std::size_t b = best.load();
      while (i < b && !best.compare_exchange_weak(b, i)) {
      }
    }
  };
  unsigned threads = rq.threads == 0 ? defaultThreads() : rq.threads;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, list.size()));
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();

  const std::size_t found = best.load();
  // Cut short, a candidate ahead of the fit may not have been tested: the fit stands, but not that
  // it is the first.
  e.searchComplete = !cut.load();
  if (found == list.size()) {
    e.text = "no mechanism tested gives the printed digest: unexplained corruption";
    if (rq.readErrors > 0) {
      // The log counts the failed reads but does not say which chunks they were.
      e.text += " (the " + std::to_string(rq.readErrors) + (rq.readErrors == 1 ? " read-error line does" : " read-error lines do") +
                " not explain it as one chunk or one run of chunks that transferred nothing)";
    }
    if (!e.searchComplete) e.text += " (the search was cut short by its time bound)";
    return e;
  }
  const Mechanism& m = list[found];
  e.kind = m.kind;
  const bool chunks = chunkKind(m.kind);
  ExplainedRange range;
  if (chunks) {
    range = rangeOf(m, s);
    e.ranges.push_back(range);
  }
  if (m.kind == Kind::Shifted) e.shiftBytes = m.value;
  if (m.kind == Kind::WordOffsetAsBytes) e.shiftBytes = static_cast<std::int64_t>(s.discBegin() / 4) - static_cast<std::int64_t>(s.discBegin());
  if (m.kind == Kind::PreviousSection) {
    e.shiftBytes = static_cast<std::int64_t>(sim::sectionOf(s.iteration - 1).discBegin()) - static_cast<std::int64_t>(s.discBegin());
  }
  if (m.kind == Kind::ShortTransfer) e.transferredBytes = static_cast<std::uint32_t>(m.value);
  std::vector<std::uint8_t> x;
  if (build(m, g, disc, rq.firstIteration, x)) e.alsoFits = alsoFitting(m, x, rq, g, disc);
  e.text = describe(m, rq, g, chunks ? &range : nullptr);
  if (!e.alsoFits.empty()) {
    e.text += " (the very same bytes also come from:";
    for (std::size_t i = 0; i < e.alsoFits.size(); ++i) e.text += std::string(i ? ", " : " ") + explanationKindName(e.alsoFits[i]);
    e.text += ")";
  }
  return e;
}

std::string explanationSummary(const Results& r) {
  std::string s;
  for (const Problem& p : r.problems) {
    const Explanation& e = p.explanation;
    if (e.kind == Kind::None) continue;
    s += "explanation: iteration " + std::to_string(p.iteration) + ": " + explanationKindName(e.kind) + ": " + e.text;
    if (!e.searchComplete && e.kind != Kind::Unexplained) s += " (the search was cut short)";
    s += "\n";
  }
  return s;
}

} // namespace report
