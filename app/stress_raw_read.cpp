// app/stress_raw_read.cpp - the read-stress tool: set-up stage, disc section digest, pattern digest,
// stress loop and verdict.
#include "app/stress_raw_read.h"

#include <cstdint> // uint32_t, uintptr_t

#include "app/dvd_command.h"   // DiCommand, command codes, statuses
#include "lib/md5/md5.h"       // Md5Context
#include "lib/rand/rand.h"     // IsaacState, randinit, isaac_next
#include "libc/stdio/stdio.h"  // printf
#include "libc/stdlib/stdlib.h" // exit
#include "libc/string/string.h" // strncpy, memcmp
#include "sys/varn.h"          // VARN_* services

namespace dvd {

namespace {

constexpr std::uint32_t kSleepMessage = 0xDEADDEAD;

// Static storage: zero when the tool starts, nothing allocated at run time.
VARNMessage replyQueueBuf[8];
std::int32_t replyQueue;
VARNMessage sleepQueueBuf[2];
std::int32_t sleepQueue;
// Never cleared between commands: each command writes only its own fields.
alignas(32) DiCommand diCommand;
alignas(32) std::uint8_t buf[kChunkBytes];

// The block's address field is 32 bits wide; the driver also gets the buffer as the output argument.
std::uint32_t address32(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

enum class CommandPath { DiscId, RawRead };

// Decodes the completion of an asynchronous disc command and reports any failure in the words of the
// path that issued it. Returns true when the command succeeded.
bool decodeCompletion(std::int32_t received, VARNMessage reply, CommandPath path) {
  if (received != 0) {
    printf("Receive error on replyQueue\n");
    return false;
  }
  // The message is the address of the completion record; its second word is the driver's status.
  const std::uint32_t* record = reinterpret_cast<const std::uint32_t*>(static_cast<std::uintptr_t>(reply));
  const std::uint32_t status = record[kCompletionStatusWord];
  if (status == DI_STATUS_DONE) {
    return true;
  }
  if (status == DI_STATUS_TIMEOUT) {
    if (path == CommandPath::DiscId) {
      printf("ERROR - Command timed out\n");
    } else {
      printf("ERROR - Read command timed out\n");
    }
  } else if (status == DI_STATUS_ERROR) {
    if (path == CommandPath::DiscId) {
      printf("ERROR - Command had an error\n");
    } else {
      printf("ERROR - Read command had an error\n");
    }
  } else {
    printf("ERROR - Unknown callback value 0x%x\n", static_cast<unsigned>(status));
  }
  return false;
}

// A generator set up with the all-zero seed: the one that defines the test pattern.
void initZeroSeed(IsaacState* ctx) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    ctx->results[i] = 0;
  }
  randinit(ctx, 1);
}

void printDigest(const char* label, const std::uint8_t digest[16]) {
  printf("%s", label);
  for (int i = 0; i < 16; ++i) {
    printf("%02x", static_cast<unsigned>(digest[i]));
  }
  printf("\n");
}

} // namespace

// The stress loop runs iterations firstIteration to iterationCount - 1: 0 to 99999 in the product.
// A short build for tests sets a few iterations far into the sequence through these two build
// settings; it runs the same code with the same draws, numbers and sections.
#ifndef DVD_FIRST_ITERATION
#define DVD_FIRST_ITERATION 0
#endif
#ifndef DVD_ITERATION_COUNT
#define DVD_ITERATION_COUNT 100000
#endif
extern const std::int32_t firstIteration = DVD_FIRST_ITERATION;
extern const std::int32_t iterationCount = DVD_ITERATION_COUNT;
static_assert(DVD_FIRST_ITERATION >= 0 && DVD_FIRST_ITERATION < DVD_ITERATION_COUNT);

alignas(32) std::uint8_t diskID[32];

void doSleep(std::uint32_t seconds) {
  // Created before anything is printed, so the pause runs from here.
  const std::int32_t timer = VARN_CreateTimer(seconds * 1000000u, 0, sleepQueue, kSleepMessage);
  printf("(doSleep) Sleeping for %u seconds.\n", static_cast<unsigned>(seconds));
  VARNMessage message = 0;
  VARN_ReceiveMessage(sleepQueue, &message, 0);
  printf("(doSleep) Done sleeping.\n");
  VARN_DestroyTimer(timer);
}

void fillBufWithRandom(IsaacState* ctx, std::uint8_t* dst, std::uint32_t numBytes) {
  if ((numBytes & 3) != 0) {
    printf("(fillBufWithRandom) Error: numBytes is not a multiple of 4\n");
    VARN_DestroyThread(0, 0);
  }
  // The draws are taken a block at a time, as isaac_next would hand them out: the words left in
  // the current block from results[resultsLeft - 1] down, and a refill only when the block is
  // empty and more words are wanted, so the generator ends exactly as after numBytes / 4 draws.
  // Pattern words go out most significant byte first, whatever the processor's byte order.
  std::uint32_t words = numBytes / 4;
  while (words != 0) {
    if (ctx->resultsLeft == 0) {
      isaac(ctx);
      ctx->resultsLeft = 256;
    }
    const std::uint32_t left = ctx->resultsLeft;
    const std::uint32_t take = words < left ? words : left;
    const std::uint32_t* src = &ctx->results[left];
    for (std::uint32_t k = 0; k < take; ++k) {
      const std::uint32_t word = *--src;
      dst[0] = static_cast<std::uint8_t>(word >> 24);
      dst[1] = static_cast<std::uint8_t>(word >> 16);
      dst[2] = static_cast<std::uint8_t>(word >> 8);
      dst[3] = static_cast<std::uint8_t>(word);
      dst += 4;
    }
    ctx->resultsLeft = left - take;
    words -= take;
  }
}

void MD5_sum_rand_sequence(std::uint32_t offset, std::uint32_t size, std::uint8_t digest[16]) {
  Md5Context md5;
  IsaacState gen;
  alignas(4) std::uint8_t chunk[kChunkBytes];

  md5_init(&md5);
  initZeroSeed(&gen);
  printf("Running RNG forward.\n");
  isaac_skip(&gen, offset / 4);
  printf("Generating random sequence\n");
  std::uint32_t remaining = size;
  while (remaining != 0) {
    const std::uint32_t n = remaining > kChunkBytes ? kChunkBytes : remaining;
    fillBufWithRandom(&gen, chunk, n);
    // A size that is not whole words leaves the chunk's last n mod 4 bytes unwritten (the thread
    // survived fillBufWithRandom's error): they enter the digest as zeros, never as stale bytes.
    for (std::uint32_t k = n & ~3u; k < n; ++k) {
      chunk[k] = 0;
    }
    md5_append(&md5, chunk, static_cast<int>(n));
    remaining -= n;
  }
  md5_finish(&md5, digest);
}

void MD5_sum_disk_section(std::int32_t fd, std::uint32_t offset, std::uint32_t size, std::uint8_t digest[16]) {
  Md5Context md5;
  // Passed as the command's message argument; it holds the previous chunk's completion after the first.
  VARNMessage reply = 0;
  std::uint32_t remaining = size;
  std::uint32_t current = offset;

  md5_init(&md5);
  if ((size & 31) != 0) {
    printf("(Error: disk section not a multiple of 32\n");
  }
  while (remaining != 0) {
    const std::uint32_t length = remaining > kChunkBytes ? kChunkBytes : remaining;
    if ((current & 3) != 0) {
      printf("Error: disk offset is not word aligned\n");
    }
    if ((length & 31) != 0) {
      printf("Error: length is not a multiple of 32\n");
    }
    diCommand.command = static_cast<std::uint8_t>(DI_CMD_RAW_READ);
    diCommand.address = address32(buf);
    diCommand.length = length;
    diCommand.wordOffset = current >> 2;
    VARN_IoctlAsync(fd, DI_CMD_RAW_READ, &diCommand, sizeof diCommand, buf, length, replyQueue, reply);
    const std::int32_t received = VARN_ReceiveMessage(replyQueue, &reply, 0);
    decodeCompletion(received, reply, CommandPath::RawRead);
    // A failed read is digested as buf now holds it: it shows up as a mismatch.
    md5_append(&md5, buf, static_cast<int>(length));
    remaining -= length;
    current += length;
  }
  md5_finish(&md5, digest);
}

std::uint8_t do_read_stress(std::int32_t fd) {
  // The loop's draws are the pattern's own words: iteration i takes words 2i and 2i + 1.
  IsaacState gen;
  std::uint8_t diskDigest[16];
  std::uint8_t randDigest[16];

  initZeroSeed(&gen);
  // Iterations before the first one to run: their draws, never their reads. None in the product.
  for (std::int32_t skipped = 0; skipped < firstIteration; ++skipped) {
    isaac_next(&gen);
    isaac_next(&gen);
  }
  std::int32_t i = firstIteration;
  while (i < iterationCount) {
    const std::uint32_t size = isaac_next(&gen) & kSizeMask;
    const std::uint32_t offset = isaac_next(&gen) & kOffsetMask;
    printf("Iteration %d: Reading %u bytes from offset %u\n", static_cast<int>(i), static_cast<unsigned>(size),
           static_cast<unsigned>(offset));
    MD5_sum_disk_section(fd, offset + PATTERN_BASE, size, diskDigest);
    MD5_sum_rand_sequence(offset, size, randDigest);
    printDigest("Disk MD5 Sum: ", diskDigest);
    printDigest("Rand MD5 Sum: ", randDigest);
    if (memcmp(randDigest, diskDigest, sizeof randDigest) != 0) {
      printf("Strings differ\n");
      return 0;
    }
    printf("Strings matched\n");
    ++i;
    doSleep(2);
  }
  return 1;
}

std::int32_t main() {
  char path[32];
  // Receives each completion; also passed as the disc-ID command's message argument.
  VARNMessage reply = 0;

  replyQueue = VARN_CreateMessageQueue(replyQueueBuf, 8);
  if (replyQueue < 0) {
    printf("Can't create reply queue - exit\n");
    VARN_DestroyThread(0, 0);
  }
  sleepQueue = VARN_CreateMessageQueue(sleepQueueBuf, 2);
  if (sleepQueue < 0) {
    printf("Can't create reply queue - exit\n");
    VARN_DestroyThread(0, 0);
  }

  printf("Stress tests starting in 10 seconds\n");
  doSleep(10);

  strncpy(path, "/dev/di", sizeof path);
  const std::int32_t fd = VARN_Open(path, 0);
  if (fd == varn::kErrNoSuchPath) {
    printf("() Error: pathname does not exist\n");
    return 0;
  }
  if (fd == varn::kErrConnectionLimit) {
    printf("(main) Error: connection limit has been reached\n");
    return 0;
  }
  if (fd == varn::kErrPermission) {
    printf("(main) Error: calling thread lacks permission\n");
    return 0;
  }
  printf("(DVDLowInit) VARN_Open succeeded\n");

  diCommand.command = static_cast<std::uint8_t>(DI_CMD_SETUP);
  VARN_Ioctl(fd, DI_CMD_SETUP, &diCommand, sizeof diCommand, nullptr, 0);

  diCommand.command = static_cast<std::uint8_t>(DI_CMD_READ_DISK_ID);
  diCommand.address = address32(diskID);
  VARN_IoctlAsync(fd, DI_CMD_READ_DISK_ID, &diCommand, sizeof diCommand, diskID, sizeof diskID, replyQueue, reply);
  const std::int32_t received = VARN_ReceiveMessage(replyQueue, &reply, 0);
  if (!decodeCompletion(received, reply, CommandPath::DiscId)) {
    printf("Read Disk ID FAILED - exiting!!!");
    VARN_DestroyThread(0, 0);
  }

  // Stress stage.
  const std::uint8_t result = do_read_stress(fd);
  if ((result & 0xFF) != 0) {
    printf("(dvd_main) Exiting normally (PASSED)\n");
  } else {
    printf("do_read_stress failed\n");
  }
  VARN_DestroyThread(0, 0);
  exit(0);
}

} // namespace dvd
