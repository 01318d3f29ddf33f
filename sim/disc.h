// sim/disc.h - the drive's disc backends: the built-in test pattern, and image files or block
// devices.
#ifndef SIM_DISC_H
#define SIM_DISC_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

// Where the drive's bytes come from.
class Disc {
 public:
  virtual ~Disc() = default;
  virtual std::uint64_t size() const = 0;
  // Disc bytes [offset, offset + n) into dst; false on an I/O error or past the end.
  virtual bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
  // The bytes [offset, offset + n) in place, for a disc held in memory (so a read is one copy into
  // the tool's buffer); nullptr when the disc has no such view or the range is past the end.
  virtual const std::uint8_t* view(std::uint64_t offset, std::size_t n) const;
};

// The built-in test disc (generated once, shared by every drive).
class PatternDisc final : public Disc {
 public:
  PatternDisc();
  std::uint64_t size() const override;
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;
  const std::uint8_t* view(std::uint64_t offset, std::size_t n) const override;

 private:
  const std::uint8_t* bytes_;
};

// A disc image file or block device, read with positioned reads.
class ImageDisc final : public Disc {
 public:
  // Opens the image (a regular file or a block device, read only); on failure returns nullptr and
  // a one-line reason in `error`. An image smaller than kTestDiscSize opens: that check is the
  // front end's.
  static std::unique_ptr<ImageDisc> open(const std::string& path, std::string& error);
  ~ImageDisc() override;
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

 private:
  ImageDisc(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

} // namespace sim

#endif // SIM_DISC_H
