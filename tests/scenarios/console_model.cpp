// tests/scenarios/console_model.cpp - the console text the tool must print when some of its raw
// reads fail or arrive corrupted.
#include "tests/scenarios/console_model.h"

#include <cstdio>  // std::snprintf
#include <cstring> // std::memcpy
#include <utility> // std::move

#include "sim/pattern.h"     // testDisc, kPatternBase
#include "tests/app/world.h" // sectionOf, md5Hex

namespace scenarios {

namespace {

// Bytes asked for by one raw read. buf_ in StressModel has exactly this many bytes, so a larger
// value here without a larger buf_ would let next() copy past its end.
constexpr std::uint32_t kChunk = 1024;

} // namespace

ReadFault statusAt(int iteration, std::uint32_t chunk, std::uint32_t status) {
  ReadFault f;
  f.iteration = iteration;
  f.chunk = chunk;
  f.kind = ReadFault::Kind::Status;
  f.status = status;
  return f;
}

ReadFault receiveFailAt(int iteration, std::uint32_t chunk) {
  ReadFault f;
  f.iteration = iteration;
  f.chunk = chunk;
  f.kind = ReadFault::Kind::ReceiveFails;
  return f;
}

ReadFault corruptAt(int iteration, std::uint32_t chunk, std::uint32_t offset, std::uint8_t mask) {
  ReadFault f;
  f.iteration = iteration;
  f.chunk = chunk;
  f.kind = ReadFault::Kind::Corrupt;
  f.offset = offset;
  f.mask = mask;
  return f;
}

// The quotient picks the read and the remainder the byte inside it: section offset 2053 becomes
// byte 5 of chunk 2.
ReadFault corruptInSection(int iteration, std::uint32_t sectionOffset, std::uint8_t mask) {
  return corruptAt(iteration, sectionOffset / kChunk, sectionOffset % kChunk, mask);
}

std::uint32_t chunksOf(int iteration) { return (testing_support::sectionOf(iteration).size + kChunk - 1) / kChunk; }

std::string readStatusLine(std::uint32_t status) {
  switch (status) {
    case 1: return "";
    case 2: return "ERROR - Read command had an error\n";
    case 16: return "ERROR - Read command timed out\n";
    default: {
      // 64 bytes are enough: the longest line, with eight hex digits, takes 43 including the
      // terminator.
      char line[64];
      std::snprintf(line, sizeof line, "ERROR - Unknown callback value 0x%x\n", status);
      return line;
    }
  }
}

StressModel::StressModel(std::vector<ReadFault> faults) : faults_(std::move(faults)) {}

StressModel::Iteration StressModel::next() {
  // Each call uses up one iteration. Since buf_ also carries over, an iteration can't be replayed
  // or skipped without changing what later failed reads leave in the digest.
  const int i = iteration_++;
  const testing_support::Section s = testing_support::sectionOf(i);
  const std::uint8_t* section = sim::testDisc() + sim::kPatternBase + s.offset;

  Iteration out;
  out.text = "Iteration " + std::to_string(i) + ": Reading " + std::to_string(s.size) + " bytes from offset " +
             std::to_string(s.offset) + "\n";
  std::vector<std::uint8_t> read;  // the section as the tool digests it
  read.reserve(s.size);
  for (std::uint32_t at = 0, chunk = 0; at < s.size; at += kChunk, ++chunk) {
    // The last read may be short: a section of 2500 bytes is read as 1024, 1024 and 452.
    const std::uint32_t length = s.size - at < kChunk ? s.size - at : kChunk;
    // All faults on one read apply together, as the drive applies every matching rule: any status
    // stops the transfer (the last one is reported), a failing receive hides the status, and a
    // corruption touches only bytes that arrived.
    bool transfers = true, receiveFails = false;
    std::uint32_t status = 1;
    // This pass settles whether data arrives before any byte is corrupted, so a Corrupt fault
    // listed ahead of a Status fault on the same read still has no effect.
    for (const ReadFault& f : faults_) {
      if (f.iteration != i || f.chunk != chunk) continue;
      switch (f.kind) {
        case ReadFault::Kind::Status:
          status = f.status;
          transfers = false;
          break;
        case ReadFault::Kind::ReceiveFailsEmpty:
          transfers = false;
          receiveFails = true;
          break;
        case ReadFault::Kind::ReceiveFails: receiveFails = true; break;
        case ReadFault::Kind::Corrupt: break;
      }
    }
    if (transfers) {
      // Only `length` bytes are replaced. After a short read the rest of buf_ keeps older data,
      // which a later full-length read that transfers nothing will digest.
      std::memcpy(buf_.data(), section + at, length);
      for (const ReadFault& f : faults_) {
        // An offset past the end of a short read is ignored. Two faults with the same offset and
        // mask cancel out, as XOR undoes itself.
        if (f.iteration == i && f.chunk == chunk && f.kind == ReadFault::Kind::Corrupt && f.offset < length) {
          buf_[f.offset] ^= f.mask;
        }
      }
    }
    out.text += receiveFails ? "Receive error on replyQueue\n" : readStatusLine(status);
    // Appended even when nothing was transferred: the stale bytes take the chunk's place, so the
    // digest still covers s.size bytes and differs unless they happen to equal the section's.
    read.insert(read.end(), buf_.begin(), buf_.begin() + length);
  }
  out.discDigest = testing_support::md5Hex(read.data(), read.size());
  out.patternDigest = testing_support::md5Hex(section, s.size);
  out.matched = out.discDigest == out.patternDigest;
  out.text += "Running RNG forward.\nGenerating random sequence\n";
  out.text += "Disk MD5 Sum: " + out.discDigest + "\n";
  out.text += "Rand MD5 Sum: " + out.patternDigest + "\n";
  out.text += out.matched ? "Strings matched\n(doSleep) Sleeping for 2 seconds.\n(doSleep) Done sleeping.\n"
                          : "Strings differ\n";
  return out;
}

StressText stressText(const std::vector<ReadFault>& faults, int stopAfter) {
  // A fresh model for each call, so the text starts at iteration 0 with a zeroed buffer.
  StressModel model(faults);
  StressText out;
  // A stopAfter of 0 or less gives empty text and no failure.
  while (out.iterations < stopAfter) {
    const StressModel::Iteration it = model.next();
    out.text += it.text;
    // Counted before the verdict, so a mismatched iteration is included: a first mismatch in
    // iteration 2 gives 3.
    ++out.iterations;
    if (!it.matched) {
      out.text += "do_read_stress failed\n";
      out.failed = true;
      break;
    }
  }
  return out;
}

} // namespace scenarios
