// report/capture_decoder.h - a capture kept compressed (gzip, xz, zstd: what a lab stores two-day
// logs in), told by its magic bytes rather than its name, and decoded as a stream.
#ifndef REPORT_CAPTURE_DECODER_H
#define REPORT_CAPTURE_DECODER_H

#include <cstddef> // size_t
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace report {

enum class Compression : int { None, Gzip, Xz, Zstd };
const char* compressionName(Compression c); // "plain", "gzip", "xz", "zstd"

// The bytes a stream's magic needs to be told.
inline constexpr std::size_t kMagicBytes = 6;
// The compression the first bytes of a file show (at least kMagicBytes of them, or the whole file).
Compression compressionOf(std::string_view first);

// The bytes of a log as they arrive, handed on as its content: the first kMagicBytes decide, then
// a compressed stream is decoded piece by piece (concatenated members too) and a plain one passes.
class CaptureInput {
 public:
  using Sink = std::function<void(const char*, std::size_t)>;

  CaptureInput();
  ~CaptureInput();
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  // False: the compressed data is damaged (error() says how); nothing more is handed on.
  bool put(const char* data, std::size_t n, const Sink& out);
  // The input ended. False: damaged, or the compressed stream ends before its end.
  bool end(const Sink& out);

  // Known once kMagicBytes have arrived (or the input ended).
  bool decided() const { return decided_; }
  Compression compression() const { return compression_; }
  const std::string& error() const { return error_; }

 private:
  struct Decoder;
  bool decide(const Sink& out);
  bool decode(const char* data, std::size_t n, const Sink& out);

  bool decided_ = false;
  bool failed_ = false;
  Compression compression_ = Compression::None;
  std::string head_; // the first bytes, until they decide
  std::unique_ptr<Decoder> decoder_;
  std::string error_;
};

} // namespace report

#endif // REPORT_CAPTURE_DECODER_H
