// sim/drive.h - the simulated disc drive behind "/dev/di", its disc backends and counters.
#ifndef SIM_DRIVE_H
#define SIM_DRIVE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/kernel.h"

namespace sim {

// Where the drive's bytes come from.
class Disc {
 public:
  virtual ~Disc() = default;
  virtual std::uint64_t size() const = 0;
  // Disc bytes [offset, offset + n) into dst; false on an I/O error or past the end.
  virtual bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) = 0;
};

// The built-in test disc (generated once, shared by every drive).
class PatternDisc final : public Disc {
 public:
  PatternDisc();
  std::uint64_t size() const override;
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

 private:
  const std::uint8_t* bytes_;
};

// A disc image file or block device, read with positioned reads.
class ImageDisc final : public Disc {
 public:
  // Opens the image; on failure returns nullptr and a one-line reason in `error`.
  static std::unique_ptr<ImageDisc> open(const std::string& path, std::string& error);
  ~ImageDisc() override;
  std::uint64_t size() const override { return size_; }
  bool read(std::uint64_t offset, std::uint8_t* dst, std::size_t n) override;

 private:
  ImageDisc(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// What the drive did, for tests and reports.
struct DriveStats {
  std::uint64_t setups = 0, discIdReads = 0, rawReads = 0, rejected = 0, bytesRead = 0;
  std::uint64_t faultsApplied = 0, corruptedReads = 0;
};

// One raw read as the drive served it.
struct ReadTrace {
  std::uint64_t index = 0;      // raw read number in the run
  std::int64_t iteration = -1;  // stress iteration it belongs to (from the pauses so far)
  std::uint32_t chunk = 0;      // raw read number within that iteration
  std::uint64_t offset = 0;     // disc byte offset (wordOffset * 4)
  std::uint32_t length = 0;
  std::uint32_t status = 0;
  bool corrupted = false;
  bool receiveFails = false;
};

class Drive final : public Device {
 public:
  static constexpr const char* kPath = "/dev/di";
  static constexpr std::uint64_t kDefaultLatencyUs = 200;

  explicit Drive(Disc& disc, FaultPlan plan = {});

  std::int32_t control(Memory& memory, const ControlContext& context, std::uint32_t command, Addr input,
                       std::uint32_t inputLength, Addr output, std::uint32_t outputLength, bool async,
                       Completion& completion) override;

  // Test knobs, kept apart from the device's API.
  void setPlan(FaultPlan plan);
  void setTrace(bool keep) { keepTrace_ = keep; }
  const DriveStats& stats() const { return stats_; }
  const std::vector<ReadTrace>& trace() const { return trace_; }

 private:
  Disc& disc_;
  FaultPlan plan_;
  DriveStats stats_;
  bool keepTrace_ = false;
  std::vector<ReadTrace> trace_;
  std::int64_t iteration_ = -1;
  std::uint32_t chunk_ = 0;
  std::uint64_t sectionStart_ = 0;
};

} // namespace sim

#endif // SIM_DRIVE_H
