// tests/scenarios/console_model.h - the console text the tool must print when some of its raw reads
// fail or arrive corrupted: a model of the transfer buffer across reads, digests by OpenSSL.
#ifndef TESTS_SCENARIOS_CONSOLE_MODEL_H
#define TESTS_SCENARIOS_CONSOLE_MODEL_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace scenarios {

// What one raw read (chunk `chunk` of stress iteration `iteration`, both from 0) does wrong.
struct ReadFault {
  enum class Kind {
    Status,             // completes with `status`; nothing is transferred, buf keeps what it held
    ReceiveFails,       // the data arrives, but the receive of its completion fails
    ReceiveFailsEmpty,  // the receive fails and nothing arrives (the reply queue does not exist)
    Corrupt,            // the data arrives with `mask` XORed into byte `offset` of the chunk
  };
  int iteration = 0;
  std::uint32_t chunk = 0;
  Kind kind = Kind::Status;
  std::uint32_t status = 0;
  std::uint32_t offset = 0;
  std::uint8_t mask = 0xFF;
};

ReadFault statusAt(int iteration, std::uint32_t chunk, std::uint32_t status);
ReadFault receiveFailAt(int iteration, std::uint32_t chunk);
ReadFault corruptAt(int iteration, std::uint32_t chunk, std::uint32_t offset, std::uint8_t mask = 0xFF);
// A byte counted from the start of the iteration's section, as the drive counts iter#I rules.
ReadFault corruptInSection(int iteration, std::uint32_t sectionOffset, std::uint8_t mask = 0xFF);

// Raw reads in iteration i's section: one per 1024 bytes or part of them.
std::uint32_t chunksOf(int iteration);

// The line the tool prints for a raw read that completed with `status` ("" for done).
std::string readStatusLine(std::uint32_t status);

// The stress stage as the tool prints it, iteration by iteration from 0. `buf` starts zero-filled,
// as the tool's static storage does, and carries over from chunk to chunk and iteration to
// iteration; a chunk that transfers nothing leaves it as it was.
class StressModel {
 public:
  explicit StressModel(std::vector<ReadFault> faults);

  struct Iteration {
    std::string text;        // from "Iteration i: ..." to "Strings differ\n" or the pause's last line
    bool matched = false;
    std::string discDigest;  // what the tool's disc digest must be
    std::string patternDigest;
  };
  // The next iteration (0 on the first call).
  Iteration next();

 private:
  std::vector<ReadFault> faults_;
  std::array<std::uint8_t, 1024> buf_{};
  int iteration_ = 0;
};

struct StressText {
  std::string text;     // the iterations, and "do_read_stress failed\n" after a mismatch
  bool failed = false;  // an iteration mismatched
  int iterations = 0;   // iterations printed
};
// The stress stage's text up to its verdict, or up to `stopAfter` matched iterations.
StressText stressText(const std::vector<ReadFault>& faults, int stopAfter);

} // namespace scenarios

#endif // TESTS_SCENARIOS_CONSOLE_MODEL_H
