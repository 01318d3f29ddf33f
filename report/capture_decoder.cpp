// report/capture_decoder.cpp - gzip (zlib), xz (liblzma) and zstd (libzstd) captures decoded as streams.
#include "report/capture_decoder.h"

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <vector>

namespace report {

namespace {

// Recognises a capture's compression from its first bytes and passes the decoded bytes on to a
// sink, block by block. put holds back input until kMagicBytes have arrived, then decide picks the
// format, starts a Decoder where one is needed and replays the held bytes; later input goes
// straight to decode, or to the sink when plain. end must follow the last put, since it settles
// short inputs and detects a stream cut short. A failure sticks: failed_ makes later calls to put
// and end return false.
constexpr std::size_t kOutBlock = 1 << 16;

// substr clamps to the length of s, so an input shorter than the prefix compares unequal.
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

} // namespace

const char* compressionName(Compression c) {
  switch (c) {
    case Compression::None: return "plain";
    case Compression::Gzip: return "gzip";
    case Compression::Xz: return "xz";
    case Compression::Zstd: return "zstd";
  }
  return "plain";
}

Compression compressionOf(std::string_view first) {
  using namespace std::string_view_literals;
  if (startsWith(first, "\x1f\x8b"sv)) return Compression::Gzip;
  // The literal is split because 7 is a hex digit and would be read as part of the \xfd escape.
  // The sv suffix keeps the final NUL in the length, so all 6 bytes are compared.
  if (startsWith(first, "\xfd" "7zXZ\0"sv)) return Compression::Xz;
  if (startsWith(first, "\x28\xb5\x2f\xfd"sv)) return Compression::Zstd;
  return Compression::None;
}

// One decoder of the three; each keeps whether its stream is between members (a whole one read).
struct CaptureInput::Decoder {
  Compression kind;
  // Zeroed, as inflateInit2 reads the allocator fields: null ones select zlib's own.
  z_stream gz{};
  lzma_stream xz = LZMA_STREAM_INIT;
  ZSTD_DStream* zs = nullptr;
  bool whole = false; // the last member or frame read to its end
  bool any = false;   // some compressed bytes arrived
  std::vector<char> out = std::vector<char>(kOutBlock);

  explicit Decoder(Compression k) : kind(k) {}
  ~Decoder() {
    if (kind == Compression::Gzip) inflateEnd(&gz);
    if (kind == Compression::Xz) lzma_end(&xz);
    if (zs != nullptr) ZSTD_freeDStream(zs);
  }

  bool start(std::string& error) {
    switch (kind) {
      case Compression::Gzip:
        // Adding 16 makes zlib accept a gzip wrapper only; MAX_WBITS allows the largest window.
        if (inflateInit2(&gz, 16 + MAX_WBITS) == Z_OK) return true;
        break;
      case Compression::Xz:
        // UINT64_MAX sets no memory limit. With LZMA_CONCATENATED, LZMA_STREAM_END comes only once
        // LZMA_FINISH is given, so whole stays false for xz until end.
        if (lzma_stream_decoder(&xz, UINT64_MAX, LZMA_CONCATENATED) == LZMA_OK) return true;
        break;
      case Compression::Zstd:
        zs = ZSTD_createDStream();
        if (zs != nullptr && !ZSTD_isError(ZSTD_initDStream(zs))) return true;
        break;
      case Compression::None: return true;
    }
    error = std::string("cannot start the ") + compressionName(kind) + " decoder";
    return false;
  }

  bool gzip(const char* data, std::size_t n, const Sink& sink, std::string& error) {
    gz.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    gz.avail_in = static_cast<uInt>(n);
    while (gz.avail_in > 0) {
      // A member read whole, more bytes after it: the next member of a concatenated file.
      if (whole) {
        // inflateReset leaves next_in and avail_in alone, so the next member starts at the byte
        // after the last one.
        if (inflateReset(&gz) != Z_OK) return (error = "damaged gzip data", false);
        whole = false;
      }
      gz.next_out = reinterpret_cast<Bytef*>(out.data());
      gz.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&gz, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        error = std::string("damaged gzip data") + (gz.msg != nullptr ? std::string(" (") + gz.msg + ")" : std::string());
        return false;
      }
      const std::size_t made = out.size() - gz.avail_out;
      // The sink gets a pointer into out, which the next pass overwrites, so it must use the bytes
      // before it returns.
      if (made > 0) sink(out.data(), made);
      if (rc == Z_STREAM_END) whole = true;
      // No progress is possible without more input; looping on would spin.
      if (rc == Z_BUF_ERROR && made == 0) break;
    }
    return true;
  }

  bool lzma(const char* data, std::size_t n, bool finish, const Sink& sink, std::string& error) {
    xz.next_in = reinterpret_cast<const std::uint8_t*>(data);
    xz.avail_in = n;
    for (;;) {
      xz.next_out = reinterpret_cast<std::uint8_t*>(out.data());
      xz.avail_out = out.size();
      const lzma_ret rc = lzma_code(&xz, finish ? LZMA_FINISH : LZMA_RUN);
      const std::size_t made = out.size() - xz.avail_out;
      if (made > 0) sink(out.data(), made);
      if (rc == LZMA_STREAM_END) return (whole = true);
      if (rc != LZMA_OK && rc != LZMA_BUF_ERROR) {
        error = rc == LZMA_MEM_ERROR ? "out of memory decoding xz data" : "damaged xz data";
        return false;
      }
      if (rc == LZMA_BUF_ERROR && finish) return (error = "the xz data ends before its stream does", false);
      // A full block may mean more output is waiting inside the decoder: 65536 bytes made asks for
      // another pass, 65535 ends the call.
      if (xz.avail_in == 0 && made < out.size()) return true;
    }
  }

  bool zstd(const char* data, std::size_t n, const Sink& sink, std::string& error) {
    // The decoder advances in.pos itself, so each pass resumes where the last one stopped.
    ZSTD_inBuffer in{data, n, 0};
    // Until the input is used up and the decoder holds no more output (a full buffer may hide some).
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const std::size_t rc = ZSTD_decompressStream(zs, &o, &in);
      if (ZSTD_isError(rc)) return (error = std::string("damaged zstd data (") + ZSTD_getErrorName(rc) + ")", false);
      if (o.pos > 0) sink(out.data(), o.pos);
      whole = rc == 0;
      if (in.pos == in.size && o.pos < o.size) return true;
    }
  }
};

CaptureInput::CaptureInput() = default;
// Defined here, where Decoder is a complete type and can be deleted.
CaptureInput::~CaptureInput() = default;

bool CaptureInput::decide(const Sink& out) {
  decided_ = true;
  compression_ = compressionOf(head_);
  std::string head;
  // Empties head_ while the local copy keeps the bytes alive for the sink or decoder.
  head.swap(head_);
  if (compression_ == Compression::None) {
    if (!head.empty()) out(head.data(), head.size());
    return true;
  }
  decoder_ = std::make_unique<Decoder>(compression_);
  if (!decoder_->start(error_)) return !(failed_ = true);
  return decode(head.data(), head.size(), out);
}

bool CaptureInput::decode(const char* data, std::size_t n, const Sink& out) {
  // Reached with n = 0 when put's data all went into the held head.
  if (n == 0) return true;
  decoder_->any = true;
  bool ok = true;
  switch (compression_) {
    case Compression::Gzip: ok = decoder_->gzip(data, n, out, error_); break;
    case Compression::Xz: ok = decoder_->lzma(data, n, false, out, error_); break;
    case Compression::Zstd: ok = decoder_->zstd(data, n, out, error_); break;
    case Compression::None: out(data, n); break;
  }
  if (!ok) failed_ = true;
  return ok;
}

bool CaptureInput::put(const char* data, std::size_t n, const Sink& out) {
  if (failed_) return false;
  if (!decided_) {
    // Takes only what the head still lacks; the rest of data is handled below, after the head,
    // which keeps the byte order.
    const std::size_t take = std::min(n, kMagicBytes - head_.size());
    head_.append(data, take);
    data += take;
    n -= take;
    if (head_.size() < kMagicBytes) return true;
    if (!decide(out)) return false;
  }
  if (compression_ == Compression::None) {
    if (n > 0) out(data, n);
    return true;
  }
  return decode(data, n, out);
}

bool CaptureInput::end(const Sink& out) {
  if (failed_) return false;
  // An input shorter than kMagicBytes is decided only now. An empty one counts as plain and
  // succeeds; the two bytes 1f 8b alone start a gzip decoder and fail below as cut short.
  if (!decided_ && !decide(out)) return false;
  if (compression_ == Compression::None) return true;
  // The finishing call can return true without setting whole, so the check below still applies to
  // xz.
  if (compression_ == Compression::Xz && !decoder_->whole && !decoder_->lzma(nullptr, 0, true, out, error_)) {
    failed_ = true;
    return false;
  }
  if (!decoder_->whole) {
    error_ = std::string("the ") + compressionName(compression_) + " data ends before its stream does (a file cut short)";
    failed_ = true;
    return false;
  }
  return true;
}

} // namespace report
