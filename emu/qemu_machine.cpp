// emu/qemu_machine.cpp - the fast engine on qemu-armeb: the shared image memory, the loader, the
// child process and the run loop that serves its signals and console output.
#include "emu/qemu_machine.h"

#include <fcntl.h>      // open, fcntl
#include <poll.h>       // poll
#include <signal.h>     // kill, the signal numbers
#include <sys/mman.h>   // memfd_create, mmap: the shared image memory
#include <sys/prctl.h>  // PR_SET_PDEATHSIG
#include <sys/socket.h> // socketpair, recv, send
#include <sys/stat.h>   // stat: finding qemu-armeb
#include <sys/wait.h>   // waitpid
#include <unistd.h>     // fork, exec, pipe2, read, write

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <vector>

#include "emu/arm_store.h"   // isArmBranchToSelf, isThumbBranchToSelf, conditionPasses
#include "emu/machine.h"     // the memory map both engines share
#include "emu/store_watch.h" // the scan of the copy routines, findCopyRoutines
#include "sim/byte_order.h"  // loadBigWord, storeWord
#include "sim/hex.h"
#include "sys/varn.h"        // service numbers

namespace emu {

namespace {

constexpr std::uint32_t kPage = 0x1000;
constexpr std::uint32_t kTrapMask = 0xFFFFF01F;  // everything but the service number (bits 5-11)
constexpr std::uint32_t kTrapWord = 0xE6000010;
constexpr std::uint32_t kUndefined = 0xE7F000F0;  // udf #0
// What a watched store becomes in the loaded memory: the trap word of a service that does not
// exist, which no image makes (the engine tells it by its address).
constexpr std::uint32_t kStoreBreak = 0xE6000FF0;
constexpr std::uint32_t kThumbBit = 1u << 5;
constexpr std::uint32_t kImageLimit = 0x02000000;  // the image lies below the record area
constexpr std::uint32_t kRecordAreaBase = 0x02000000;
constexpr std::uint32_t kRecordAreaBytes = 0x10000;
constexpr std::uint32_t kEntryStackTop = Machine::kEntryStackTop;
constexpr std::uint32_t kEntryStackBytes = Machine::kEntryStackBytes;
constexpr std::uint32_t kReturnAddress = Machine::kReturnAddress;
// The shared file holds every address the image may reach, at the same offset: up to the end of
// the return page (sparse: only the pages written take room).
constexpr std::uint32_t kMemoryBytes = kReturnAddress + kPage;

// The loader: one read-write-execute page at kLoaderBase, its alternate signal stack after it.
constexpr std::uint32_t kLoaderBase = 0x04000000;
constexpr std::uint32_t kLoaderHandler = kLoaderBase + 0xE0;
constexpr std::uint32_t kLoaderAltStack = kLoaderBase + 0x170;   // stack_t
constexpr std::uint32_t kLoaderAction = kLoaderBase + 0x180;     // struct sigaction
constexpr std::uint32_t kLoaderIovec = kLoaderBase + 0x1A0;      // the handler's two iovecs
constexpr std::uint32_t kLoaderParams = kLoaderBase + 0x200;     // entry, r0, sp, lr
constexpr std::uint32_t kLoaderSignals = kLoaderBase + 0x210;    // count, then up to 8 numbers
constexpr std::uint32_t kLoaderMaps = kLoaderBase + 0x234;       // {address, length, prot, page}..., length 0 ends
constexpr std::uint32_t kLoaderStackBytes = 0x3000;
// The loader's file descriptors, set up by the engine before qemu starts: qemu's standard error is
// the console socket.
constexpr int kFdMemory = 3;
constexpr int kFdRequest = 4;   // the loader writes its signals here
constexpr int kFdReply = 5;     // and reads the registers to resume with here
constexpr int kFdLoader = 6;    // the loader's ELF, which qemu runs

// The loader's code, ARM state, big-endian (assembled once; the words with their instructions):
//   _start: map every range of the table from the memory file (mmap2, MAP_SHARED | MAP_FIXED),
//           set the alternate signal stack, install the handler for each signal of the list
//           (every signal blocked while it runs), write 4 bytes to say it is ready, and enter the
//           image at its entry with r0, sp and lr from the parameters, r1-r12 zero;
//   handler(sig, info, uc): write the signal's first 16 bytes (number, errno, code, address) and
//           the 84-byte sigcontext of `uc` to the request pipe in one writev (one wake-up of the
//           engine), read 84 bytes back into it from the reply pipe and return: qemu resumes the
//           image with those registers.
//   Any failed call ends the process with status 127.
constexpr std::uint32_t kLoaderCode[] = {
    0xe59f8128,  // 0 ldr r8, [pc] (literal)
    0xe8b80027,  // 4 ldm r8!, {r0, r1, r2, r5}
    0xe3510000,  // 8 cmp r1, #0
    0x0a000006,  // c beq
    0xe3a03011,  // 10 mov r3, #17
    0xe3a04003,  // 14 mov r4, #3
    0xe3a070c0,  // 18 mov r7, #192 (mmap2)
    0xef000000,  // 1c svc 0
    0xe3700a01,  // 20 cmn r0, #4096
    0x8a00002a,  // 24 bhi
    0xeafffff5,  // 28 b
    0xe59f0100,  // 2c ldr r0, [pc] (literal)
    0xe3a01000,  // 30 mov r1, #0
    0xe3a070ba,  // 34 mov r7, #186 (sigaltstack)
    0xef000000,  // 38 svc 0
    0xe3500000,  // 3c cmp r0, #0
    0x1a000023,  // 40 bne
    0xe59f80ec,  // 44 ldr r8, [pc] (literal)
    0xe4986004,  // 48 ldr r6, [r8], #4
    0xe2566001,  // 4c subs r6, r6, #1
    0x4a000008,  // 50 bmi
    0xe4980004,  // 54 ldr r0, [r8], #4
    0xe59f10dc,  // 58 ldr r1, [pc] (literal)
    0xe3a02000,  // 5c mov r2, #0
    0xe3a03008,  // 60 mov r3, #8
    0xe3a070ae,  // 64 mov r7, #174 (rt_sigaction)
    0xef000000,  // 68 svc 0
    0xe3500000,  // 6c cmp r0, #0
    0x1a000017,  // 70 bne
    0xeafffff4,  // 74 b
    0xe3a00004,  // 78 mov r0, #4
    0xe59f10bc,  // 7c ldr r1, [pc] (literal)
    0xe3a02004,  // 80 mov r2, #4
    0xe3a07004,  // 84 mov r7, #4 (write)
    0xef000000,  // 88 svc 0
    0xe3500004,  // 8c cmp r0, #4
    0x1a00000f,  // 90 bne
    0xe59f80a4,  // 94 ldr r8, [pc] (literal)
    0xe5980004,  // 98 ldr r0, [r8, #4]
    0xe598d008,  // 9c ldr sp, [r8, #8]
    0xe598e00c,  // a0 ldr lr, [r8, #12]
    0xe3a01000,  // a4 mov r1, #0
    0xe3a02000,  // a8 mov r2, #0
    0xe3a03000,  // ac mov r3, #0
    0xe3a04000,  // b0 mov r4, #0
    0xe3a05000,  // b4 mov r5, #0
    0xe3a06000,  // b8 mov r6, #0
    0xe3a07000,  // bc mov r7, #0
    0xe3a09000,  // c0 mov r9, #0
    0xe3a0a000,  // c4 mov r10, #0
    0xe3a0b000,  // c8 mov r11, #0
    0xe3a0c000,  // cc mov r12, #0
    0xe598f000,  // d0 ldr pc, [r8]
    0xe3a0007f,  // d4 fail: mov r0, #127
    0xe3a070f8,  // d8 mov r7, #248 (exit_group)
    0xef000000,  // dc svc 0
    0xe1a0900e,  // e0 handler: mov r9, lr
    0xe282a014,  // e4 add r10, r2, #20
    0xe59f3054,  // e8 ldr r3, [pc] (literal)
    0xe5831000,  // ec str r1, [r3]
    0xe583a008,  // f0 str r10, [r3, #8]
    0xe3a00004,  // f4 mov r0, #4
    0xe1a01003,  // f8 mov r1, r3
    0xe3a02002,  // fc mov r2, #2
    0xe3a07092,  // 100 mov r7, #146 (writev)
    0xef000000,  // 104 svc 0
    0xe3500064,  // 108 cmp r0, #100
    0x1afffff0,  // 10c bne
    0xe3a00005,  // 110 mov r0, #5
    0xe1a0100a,  // 114 mov r1, r10
    0xe3a02054,  // 118 mov r2, #84
    0xe3a07003,  // 11c mov r7, #3 (read)
    0xef000000,  // 120 svc 0
    0xe3500054,  // 124 cmp r0, #84
    0x1affffe9,  // 128 bne
    0xe1a0f009,  // 12c mov pc, r9
    kLoaderMaps,  // 130 literal
    kLoaderAltStack,  // 134 literal
    kLoaderSignals,  // 138 literal
    kLoaderAction,  // 13c literal
    kLoaderParams,  // 140 literal
    kLoaderIovec,  // 144 literal
};
static_assert(sizeof kLoaderCode <= 0x170, "the loader's code ends before its data");

// The signals the loader catches: the image's faults, and SIGUSR1, which the engine sends to see
// where a quiet image is.
constexpr int kSignals[] = {SIGILL, SIGSEGV, SIGBUS, SIGFPE, SIGTRAP, SIGUSR1};

// What the loader sends for one signal: the head of its siginfo, then the sigcontext (trap_no,
// error_code, oldmask, r0-r15, cpsr, fault_address), all big-endian words.
constexpr std::size_t kInfoBytes = 16;
constexpr std::size_t kContextBytes = 84;
constexpr std::size_t kContextR0 = 3;  // word index of r0 in the sigcontext
constexpr std::size_t kContextCpsr = kContextR0 + 16;

// A branch to itself in the image's code: where the thread halts.
struct Spin {
  std::uint32_t address;
  bool thumb;
  std::uint32_t condition;
};

bool writeAll(int fd, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Whether the ARM-state instruction `word` writes memory (for the message of a data abort): single
// data transfers, halfword and doubleword transfers, block transfers and swaps with a clear load bit.
bool storesToMemory(std::uint32_t word) {
  const std::uint32_t kind = (word >> 25) & 7;
  const bool load = (word >> 20) & 1;
  if (kind == 2 || kind == 3 || kind == 4) return !load;           // ldr/str, ldm/stm
  if (kind == 0 && (word & 0x90) == 0x90) {
    if ((word & 0x0FB00FF0) == 0x01000090) return true;            // swp, swpb
    const std::uint32_t sh = (word >> 5) & 3;
    if (!load && (sh == 2)) return false;                          // ldrd
    return !load;                                                  // strh, strd
  }
  return false;
}

// "180 s", "0.5 s": a quiet time for messages.
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", s);
  return text;
}

} // namespace

// The image's memory, shared with the child: the kernel may read any byte the image may read and
// write only where the image may write, as with emu::EmulatedMemory.
class QemuMemory final : public sim::Memory {
 public:
  struct Region {
    std::uint64_t begin, end;
    std::uint32_t prot;  // PROT_* bits
  };

  ~QemuMemory() override {
    if (base_ != nullptr) ::munmap(base_, kMemoryBytes);
    if (fd_ >= 0) ::close(fd_);
  }

  bool open(std::string& error) {
    fd_ = ::memfd_create("varn-image", MFD_CLOEXEC);
    if (fd_ < 0) return error = errnoText("cannot create the image's memory"), false;
    if (::ftruncate(fd_, kMemoryBytes) != 0) return error = errnoText("cannot size the image's memory"), false;
    void* p = ::mmap(nullptr, kMemoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) return error = errnoText("cannot map the image's memory"), false;
    base_ = static_cast<std::uint8_t*>(p);
    return true;
  }

  void add(std::uint32_t begin, std::uint32_t end, std::uint32_t prot) {
    const Region region{begin, end, prot};
    regions_.insert(std::upper_bound(regions_.begin(), regions_.end(), region,
                                     [](const Region& a, const Region& b) { return a.begin < b.begin; }),
                    region);
  }
  const std::vector<Region>& regions() const { return regions_; }
  const Region* regionAt(std::uint64_t addr) const {
    for (const Region& r : regions_)
      if (addr >= r.begin && addr < r.end) return &r;
    return nullptr;
  }
  std::uint8_t* at(std::uint32_t addr) { return base_ + addr; }
  int fd() const { return fd_; }

  bool read(sim::Addr addr, void* dst, std::size_t n) override {
    if (n == 0) return true;
    if (!covered(addr, n, PROT_READ)) return false;
    std::memcpy(dst, base_ + addr, n);
    return true;
  }
  bool write(sim::Addr addr, const void* src, std::size_t n) override {
    if (n == 0) return true;
    if (!covered(addr, n, PROT_WRITE)) return false;
    std::memcpy(base_ + addr, src, n);
    return true;
  }
  bool bigEndian() const override { return true; }
  sim::Addr recordArea(std::size_t bytes) override {
    return bytes != 0 && bytes <= kRecordAreaBytes ? kRecordAreaBase : 0;
  }

 private:
  bool covered(sim::Addr addr, std::size_t n, std::uint32_t right) const {
    if (addr >= kMemoryBytes || n > kMemoryBytes - addr) return false;
    std::uint64_t at = addr;
    const std::uint64_t end = addr + n;
    // The range may run across adjacent regions; each part must lie in one with the right.
    for (const Region& r : regions_) {
      if (at >= end) break;
      if (r.end <= at) continue;
      if (r.begin > at || (r.prot & right) == 0) return false;
      at = r.end;
    }
    return at >= end;
  }

  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::vector<Region> regions_;  // sorted, not overlapping
};

struct QemuMachine::Impl {
  ~Impl() { endChild(); closeFds(); }

  bool load(const Image& loaded, std::string& error);
  std::vector<std::uint8_t> loaderElf() const;
  bool start(std::string& error);
  void runLoop();
  void endChild();
  void closeFds();

  // One signal of the image, and the console output before it.
  bool readRequest(std::array<std::uint32_t, 4>& info, std::array<std::uint32_t, 21>& context);
  bool drainConsole();
  bool reply(const std::array<std::uint32_t, 21>& context);
  // False when the run has ended.
  bool serve(const std::array<std::uint32_t, 4>& info, std::array<std::uint32_t, 21>& context);
  bool serveTrap(std::array<std::uint32_t, 21>& context);
  bool serveStore(std::uint32_t pc, std::array<std::uint32_t, 21>& context);
  // The word-store watch of the run: false when the run must not start (the kernel says why).
  bool prepareWatch();
  void serveSample(const std::array<std::uint32_t, 21>& context);
  void fault(const std::string& what, std::uint32_t pc);
  std::string childEnd();

  Image image;
  QemuMemory memory;
  std::vector<Spin> spins;
  // The watched stores by address: the store and the word the loaded memory had there.
  struct WatchedStore {
    SubWordStore store;
    std::uint32_t word;
  };
  std::map<std::uint32_t, WatchedStore> watched;

  sim::Kernel* kernel = nullptr;
  sim::Console* console = nullptr;
  QemuOptions options;
  bool ran = false;
  std::uint64_t traps = 0;
  pid_t child = -1;
  int requestFd = -1, replyFd = -1, consoleFd = -1;
  std::string early;  // what qemu printed when it ended before the loader was ready
  std::uint32_t lastPc = 0;
  bool havePc = false;
  std::chrono::steady_clock::time_point quietSince;
};

bool QemuMachine::Impl::load(const Image& loaded, std::string& error) {
  image = loaded;
  if (!memory.open(error)) return false;
  // The same layout rules as emu::Machine: segments below the runner's areas, none overlapping.
  std::vector<const Segment*> byAddress;
  for (const Segment& s : image.segments) {
    if (std::uint64_t{s.address} + s.memorySize > kImageLimit) {
      error = "a load segment at " + sim::hex32(s.address) + " reaches the runner's areas at " + sim::hex32(kImageLimit);
      return false;
    }
    byAddress.push_back(&s);
  }
  std::sort(byAddress.begin(), byAddress.end(), [](const Segment* a, const Segment* b) { return a->address < b->address; });
  for (std::size_t i = 1; i < byAddress.size(); ++i) {
    if (std::uint64_t{byAddress[i - 1]->address} + byAddress[i - 1]->memorySize > byAddress[i]->address) {
      error = "the load segments at " + sim::hex32(byAddress[i - 1]->address) + " and " +
              sim::hex32(byAddress[i]->address) + " overlap";
      return false;
    }
  }
  // Every page a segment touches, with the rights of the segments on it, filled with the poison;
  // then the zero-filled storage and the file contents.
  std::map<std::uint32_t, std::uint32_t> pages;
  for (const Segment& s : image.segments) {
    std::uint32_t prot = 0;
    if (s.flags & kSegmentRead) prot |= PROT_READ;
    if (s.flags & kSegmentWrite) prot |= PROT_WRITE;
    if (s.flags & kSegmentExecute) prot |= PROT_EXEC;
    for (std::uint64_t p = s.address / kPage * kPage; p < std::uint64_t{s.address} + s.memorySize; p += kPage)
      pages[static_cast<std::uint32_t>(p)] |= prot;
  }
  for (auto it = pages.begin(); it != pages.end();) {
    const std::uint32_t begin = it->first;
    const std::uint32_t prot = it->second;
    std::uint32_t end = begin + kPage;
    for (++it; it != pages.end() && it->first == end && it->second == prot; ++it) end += kPage;
    memory.add(begin, end, prot);
    std::memset(memory.at(begin), Machine::kPoison, end - begin);
  }
  for (const Segment& s : image.segments) {
    std::memset(memory.at(s.address) + s.bytes.size(), 0, s.memorySize - s.bytes.size());
    if (!s.bytes.empty()) std::memcpy(memory.at(s.address), s.bytes.data(), s.bytes.size());
  }
  // The runner's own areas: the record area, the entry stack, the return page (undefined words: the
  // first is main's return, any other a jump into the page).
  memory.add(kRecordAreaBase, kRecordAreaBase + kRecordAreaBytes, PROT_READ | PROT_WRITE);
  memory.add(kEntryStackTop - kEntryStackBytes, kEntryStackTop, PROT_READ | PROT_WRITE);
  memory.add(kReturnAddress, kReturnAddress + kPage, PROT_READ | PROT_EXEC);
  for (std::uint32_t i = 0; i < kPage; i += 4) sim::storeWord(memory.at(kReturnAddress + i), kUndefined, true);
  if (memory.regions().size() > (kPage - (kLoaderMaps - kLoaderBase)) / 16 - 1) {
    error = "the image has more load segments than the loader maps";
    return false;
  }

  // Every branch to itself in the executable segments, ARM words and Thumb halfwords alike, as
  // emu::Machine finds them: which one a thread is in, the CPSR's T bit tells when it is sampled.
  for (const Segment& s : image.segments) {
    if ((s.flags & kSegmentExecute) == 0) continue;
    const std::uint64_t end = std::uint64_t{s.address} + s.bytes.size();
    for (std::uint64_t at = (s.address + 1u) & ~1ull; at + 2 <= end; at += 2) {
      const auto address = static_cast<std::uint32_t>(at);
      std::uint32_t value = 0;
      if (at % 4 == 0 && at + 4 <= end && image.read(address, 4, value) && isArmBranchToSelf(value))
        spins.push_back({address, false, value >> 28});
      if (image.read(address, 2, value) && isThumbBranchToSelf(static_cast<std::uint16_t>(value)))
        spins.push_back({address, true, value == 0xE7FE ? 14u : (value >> 8) & 0xFu});
    }
  }
  return true;
}

// The loader as an ELF32 big-endian ARM executable (EABI5): one read-write-execute segment at
// kLoaderBase holding the code and this image's parameters, its signal stack beyond them.
std::vector<std::uint8_t> QemuMachine::Impl::loaderElf() const {
  std::vector<std::uint8_t> file(2 * kPage, 0);
  const auto put16 = [&](std::size_t at, std::uint32_t v) {
    file[at] = static_cast<std::uint8_t>(v >> 8);
    file[at + 1] = static_cast<std::uint8_t>(v);
  };
  const auto put32 = [&](std::size_t at, std::uint32_t v) { sim::storeWord(&file[at], v, true); };
  // ELF header.
  const std::uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /*32-bit*/, 2 /*big-endian*/, 1 /*version*/};
  std::memcpy(file.data(), ident, sizeof ident);
  put16(16, 2);            // ET_EXEC
  put16(18, 40);           // EM_ARM
  put32(20, 1);            // EV_CURRENT
  put32(24, kLoaderBase);  // e_entry
  put32(28, 52);           // e_phoff
  put32(36, 0x05000000);   // e_flags: EABI version 5
  put16(40, 52);           // e_ehsize
  put16(42, 32);           // e_phentsize
  put16(44, 1);            // e_phnum
  put16(46, 40);           // e_shentsize
  // The one program header.
  put32(52, 1);                              // PT_LOAD
  put32(56, kPage);                          // p_offset
  put32(60, kLoaderBase);                    // p_vaddr
  put32(64, kLoaderBase);                    // p_paddr
  put32(68, kPage);                          // p_filesz
  put32(72, kPage + kLoaderStackBytes);      // p_memsz
  put32(76, 7);                              // PF_R | PF_W | PF_X
  put32(80, kPage);                          // p_align

  const auto at = [&](std::uint32_t address) { return std::size_t{kPage} + (address - kLoaderBase); };
  for (std::size_t i = 0; i < std::size(kLoaderCode); ++i) put32(at(kLoaderBase) + 4 * i, kLoaderCode[i]);
  // stack_t: ss_sp, ss_flags, ss_size.
  put32(at(kLoaderAltStack), kLoaderBase + kPage);
  put32(at(kLoaderAltStack) + 8, kLoaderStackBytes);
  // struct sigaction: handler, SA_SIGINFO | SA_ONSTACK, no restorer (qemu's own), every signal blocked.
  put32(at(kLoaderAction), kLoaderHandler);
  put32(at(kLoaderAction) + 4, 0x08000004);
  put32(at(kLoaderAction) + 12, 0xFFFFFFFF);
  put32(at(kLoaderAction) + 16, 0xFFFFFFFF);
  // The handler's iovecs: the signal's head, then the sigcontext (their addresses set per signal).
  put32(at(kLoaderIovec) + 4, kInfoBytes);
  put32(at(kLoaderIovec) + 12, kContextBytes);
  // The thread's entry: _start with the entry value, the entry stack and the return page.
  put32(at(kLoaderParams), image.entry);
  put32(at(kLoaderParams) + 4, options.entryValue);
  put32(at(kLoaderParams) + 8, kEntryStackTop);
  put32(at(kLoaderParams) + 12, kReturnAddress);
  put32(at(kLoaderSignals), static_cast<std::uint32_t>(std::size(kSignals)));
  for (std::size_t i = 0; i < std::size(kSignals); ++i) put32(at(kLoaderSignals) + 4 + 4 * i, static_cast<std::uint32_t>(kSignals[i]));
  std::size_t entry = at(kLoaderMaps);
  for (const QemuMemory::Region& r : memory.regions()) {
    put32(entry, static_cast<std::uint32_t>(r.begin));
    put32(entry + 4, static_cast<std::uint32_t>(r.end - r.begin));
    put32(entry + 8, r.prot);
    put32(entry + 12, static_cast<std::uint32_t>(r.begin / kPage));
    entry += 16;
  }
  return file;  // the entry after the last is zero: the table's end
}

// The child after fork: places `sources` at the loader's descriptors (standard input and output,
// the console socket as standard error, the memory file, the pipes, the loader) and becomes
// qemu-armeb on the loader. Only async-signal-safe calls until exec.
[[noreturn]] static void execQemu(const int (&sources)[7], pid_t parent) {
  // Every source first goes above the targets, so no dup2 overwrites one not yet placed.
  const int targets[] = {0, 1, 2, kFdMemory, kFdRequest, kFdReply, kFdLoader};
  int high[7];
  for (int i = 0; i < 7; ++i) {
    high[i] = ::fcntl(sources[i], F_DUPFD_CLOEXEC, 100);
    if (high[i] < 0) ::_exit(126);
  }
  for (int i = 0; i < 7; ++i)
    if (::dup2(high[i], targets[i]) < 0) ::_exit(126);
  // Its own process group: a terminal's Ctrl-C (or a signal to varn-sim's group) is varn-sim's to
  // handle, and the engine ends the child itself. It ends with its parent, should that be killed.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);
  // The loader's descriptors stay open in qemu (dup2 clears close-on-exec); the rest close on exec.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  static_assert(kFdLoader == 6, "the loader's path names its descriptor");
  char loaderPath[] = "/proc/self/fd/6";
  char* argv[] = {const_cast<char*>(kQemuProgram), const_cast<char*>("-cpu"), const_cast<char*>("arm926"),
                  loaderPath, nullptr};
  ::execvp(kQemuProgram, argv);
  ::_exit(127);
}

// Starts qemu-armeb on the loader, with the memory file, the pipes and the console socket at the
// loader's descriptors; false (with the reason) when it cannot.
bool QemuMachine::Impl::start(std::string& error) {
  const std::vector<std::uint8_t> elf = loaderElf();
  const int loaderFd = ::memfd_create("varn-loader", MFD_CLOEXEC);
  if (loaderFd < 0) return error = errnoText("cannot create the loader"), false;
  if (!writeAll(loaderFd, elf.data(), elf.size())) {
    ::close(loaderFd);
    return error = errnoText("cannot write the loader"), false;
  }
  int request[2], replyPipe[2], consolePair[2];
  if (::pipe2(request, O_CLOEXEC) != 0) {
    ::close(loaderFd);
    return error = errnoText("cannot create a pipe"), false;
  }
  // The reply channel is a socket so that a write to a child that has gone fails (MSG_NOSIGNAL)
  // rather than raising SIGPIPE in this process.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, replyPipe) != 0) {
    ::close(loaderFd);
    ::close(request[0]);
    ::close(request[1]);
    return error = errnoText("cannot create a pipe"), false;
  }
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, consolePair) != 0) {
    for (int fd : {loaderFd, request[0], request[1], replyPipe[0], replyPipe[1]}) ::close(fd);
    return error = errnoText("cannot create the console socket"), false;
  }
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = ::getpid();
  child = ::fork();
  if (child == 0) {
    execQemu({devNull, devNull, consolePair[1], memory.fd(), request[1], replyPipe[0], loaderFd}, parent);
  }
  const int forkErrno = errno;
  for (int fd : {loaderFd, request[1], replyPipe[0], consolePair[1], devNull}) ::close(fd);
  requestFd = request[0];
  replyFd = replyPipe[1];
  consoleFd = consolePair[0];
  if (child < 0) {
    errno = forkErrno;
    return error = errnoText("cannot start qemu-armeb"), false;
  }
  ::fcntl(consoleFd, F_SETFL, O_NONBLOCK);
  // The loader says it is ready once it has mapped the image and installed its handlers. The
  // console is left alone until then: the image's first string may follow the ready word at once,
  // and what qemu printed when it failed to get that far is read once it has ended.
  std::uint8_t ready[4];
  std::size_t got = 0;
  while (got < sizeof ready) {
    const ssize_t n = ::read(requestFd, ready + got, sizeof ready - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "qemu-armeb did not start the loader: " + childEnd();
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// How the child ended (it is reaped), with what it printed; for messages.
std::string QemuMachine::Impl::childEnd() {
  std::string how = "it ended";
  if (child > 0) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(child, &status, 0);
    while (r < 0 && errno == EINTR);
    child = -1;
    if (r > 0 && WIFEXITED(status)) how = "it exited with status " + std::to_string(WEXITSTATUS(status));
    if (r > 0 && WIFSIGNALED(status)) how = "it was killed by signal " + std::to_string(WTERMSIG(status));
  }
  char text[4096];
  ssize_t n;
  while (consoleFd >= 0 && (n = ::recv(consoleFd, text, sizeof text, 0)) > 0) early.append(text, static_cast<std::size_t>(n));
  while (!early.empty() && (early.back() == '\n' || early.back() == '\r')) early.pop_back();
  const std::size_t line = early.find('\n');
  return early.empty() ? how : how + " (" + early.substr(0, line) + ")";
}

void QemuMachine::Impl::endChild() {
  if (child <= 0) return;
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  child = -1;
}

void QemuMachine::Impl::closeFds() {
  for (int* fd : {&requestFd, &replyFd, &consoleFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Every console string qemu has written so far, to the console in order; false when the run ended.
bool QemuMachine::Impl::drainConsole() {
  std::vector<char> text(0x10000 + 1);
  for (;;) {
    const ssize_t n = ::recv(consoleFd, text.data(), text.size(), MSG_TRUNC);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) {
      // An empty string, or the socket's end; the child's end shows on the request pipe.
      pollfd p{consoleFd, POLLIN, 0};
      if (::poll(&p, 1, 0) > 0 && (p.revents & POLLHUP)) return true;
    }
    quietSince = std::chrono::steady_clock::now();
    console->write0(std::string(text.data(), std::min<std::size_t>(static_cast<std::size_t>(n), text.size())));
    if (kernel->ended()) return false;
  }
}

bool QemuMachine::Impl::readRequest(std::array<std::uint32_t, 4>& info, std::array<std::uint32_t, 21>& context) {
  std::uint8_t bytes[kInfoBytes + kContextBytes];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::read(requestFd, bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t i = 0; i < info.size(); ++i) info[i] = sim::loadBigWord(bytes + 4 * i);
  for (std::size_t i = 0; i < context.size(); ++i) context[i] = sim::loadBigWord(bytes + kInfoBytes + 4 * i);
  return true;
}

bool QemuMachine::Impl::reply(const std::array<std::uint32_t, 21>& context) {
  std::uint8_t bytes[kContextBytes];
  for (std::size_t i = 0; i < context.size(); ++i) sim::storeWord(bytes + 4 * i, context[i], true);
  std::size_t sent = 0;
  while (sent < sizeof bytes) {
    const ssize_t n = ::send(replyFd, bytes + sent, sizeof bytes - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void QemuMachine::Impl::fault(const std::string& what, std::uint32_t pc) {
  if (!kernel->ended()) kernel->stop(sim::RunEnd::Fault, what + " (pc " + sim::hex32(pc) + ")");
}

bool QemuMachine::Impl::serveTrap(std::array<std::uint32_t, 21>& context) {
  const std::uint32_t pc = context[kContextR0 + 15];
  std::uint32_t word = 0;
  if ((context[kContextCpsr] & kThumbBit) != 0 || !memory.read32(pc, word)) {
    fault("undefined instruction at " + sim::hex32(pc), pc);
    return false;
  }
  if (pc == kReturnAddress) {
    kernel->returned(static_cast<std::int32_t>(context[kContextR0]));
    return false;
  }
  if (word == kStoreBreak && watched.count(pc) != 0) return serveStore(pc, context);
  if ((word & kTrapMask) != kTrapWord) {
    fault("undefined instruction " + sim::hex32(word) + " at " + sim::hex32(pc), pc);
    return false;
  }
  const int service = static_cast<int>((word >> 5) & 0x7F);
  if (service >= varn::kServiceCount) {
    fault("trap word " + sim::hex32(word) + " at " + sim::hex32(pc) + " names no kernel service", pc);
    return false;
  }
  // AAPCS: the first four arguments in r0-r3, the rest on the stack from sp up.
  std::array<std::uint64_t, 8> args{};
  for (int i = 0; i < 4; ++i) args[i] = context[kContextR0 + i];
  const int more = service == varn::kIoctl ? 2 : service == varn::kIoctlAsync ? 4 : 0;
  const std::uint32_t sp = context[kContextR0 + 13];
  for (int i = 0; i < more; ++i) {
    std::uint32_t value = 0;
    if (!memory.read32(std::uint64_t{sp} + 4u * i, value)) {
      fault("the stack arguments of kernel service " + std::to_string(service) + " at sp " + sim::hex32(sp) +
                " are unreadable",
            pc);
      return false;
    }
    args[4 + i] = value;
  }
  ++traps;
  const std::int32_t result = kernel->call(service, args);
  if (kernel->ended()) return false;
  context[kContextR0] = static_cast<std::uint32_t>(result);
  context[kContextR0 + 15] = pc + 4;
  return true;
}

// A look at a quiet image: a thread in a branch to itself whose condition holds never leaves it.
void QemuMachine::Impl::serveSample(const std::array<std::uint32_t, 21>& context) {
  const std::uint32_t pc = context[kContextR0 + 15];
  const std::uint32_t cpsr = context[kContextCpsr];
  lastPc = pc;
  havePc = true;
  const bool thumb = (cpsr & kThumbBit) != 0;
  const auto spin =
      std::find_if(spins.begin(), spins.end(), [&](const Spin& s) { return s.address == pc && s.thumb == thumb; });
  if (spin == spins.end() || !conditionPasses(spin->condition, cpsr)) return;
  const auto r0 = static_cast<std::int32_t>(context[kContextR0]);
  const std::optional<Symbol> exitSpin = image.symbol("__sys_halt");  // exit's halt seam
  const std::uint32_t exitBegin = exitSpin ? exitSpin->address & ~1u : 0;
  if (exitSpin && pc >= exitBegin && pc - exitBegin < std::max<std::uint32_t>(exitSpin->size, 1)) {
    kernel->halt(r0);
  } else {
    const std::string where = "in a branch to itself at " + sim::hex32(pc);
    kernel->haltElsewhere(r0, image.symbols.empty() ? where + " (the image has no symbols to tell whether it is exit's)"
                                                    : where + ", outside exit");
  }
}

bool QemuMachine::Impl::serve(const std::array<std::uint32_t, 4>& info, std::array<std::uint32_t, 21>& context) {
  const int signo = static_cast<int>(info[0]);
  const std::uint32_t pc = context[kContextR0 + 15];
  if (signo == SIGILL) return serveTrap(context);
  if (signo == SIGUSR1) {
    serveSample(context);
    return !kernel->ended();
  }
  if (signo == SIGSEGV || signo == SIGBUS) {
    const std::uint32_t address = info[3];
    const QemuMemory::Region* region = memory.regionAt(address);
    std::string what;
    std::uint32_t word = 0;
    const bool fetch = address - pc < 4 || !memory.read32(pc, word);
    if (fetch) {
      what = region ? "an instruction fetch from non-executable memory" : "an instruction fetch from unmapped memory";
    } else if (storesToMemory(word)) {
      what = region ? "a write to read-only memory" : "a write to unmapped memory";
    } else {
      what = region ? "a read of protected memory" : "a read of unmapped memory";
    }
    if (signo == SIGBUS && region) what = "an unaligned or invalid access";
    kernel->stop(sim::RunEnd::Fault,
                 "the image stopped with " + what + " at " + sim::hex32(address) + " (near pc " + sim::hex32(pc) + ")");
    return false;
  }
  fault(std::string(signo == SIGFPE ? "an arithmetic exception" : signo == SIGTRAP ? "a breakpoint" : "a CPU exception") +
            " (signal " + std::to_string(signo) + ")",
        pc);
  return false;
}

// Patches the sub-word stores that the scan finds in the copy routines, or says why the rule goes
// unchecked. Words that the routines load as literals are left alone: they only look like stores.
bool QemuMachine::Impl::prepareWatch() {
  const auto warn = [&](const std::string& note) {
    if (options.warn) {
      options.warn(note);
    } else {
      std::cerr << "warning: " << note << "\n";
    }
  };
  if (options.watch == WatchMode::Off) return true;
  if (options.watch == WatchMode::Exact) {
    kernel->stop(sim::RunEnd::Fault, "the qemu engine has no exact word-store watch: run the image on the unicorn engine");
    return false;
  }
  StoreWatch scan;
  std::string note;
  if (scan.prepare(image, WatchMode::Scan, note) == StoreWatch::Readiness::Unchecked) {
    warn(note);
    return true;
  }
  if (!note.empty()) {
    warn("the word-store rule goes unchecked on the qemu engine: " + note.substr(0, note.find("; every")) +
         " (the unicorn engine watches every store there)");
    return true;
  }
  std::vector<std::uint32_t> literals;
  for (const CopyRoutine& r : findCopyRoutines(image)) {
    for (std::uint64_t at = r.begin & ~3u; at + 4 <= r.end; at += 4) {
      std::uint32_t word = 0;
      if (!image.read(static_cast<std::uint32_t>(at), 4, word) || (word & 0x0E5F0000) != 0x041F0000 || (word & (1u << 24)) == 0)
        continue;
      // ldr/ldrb rd, [pc, #+-imm12]
      const std::uint32_t offset = word & 0xFFF;
      literals.push_back(static_cast<std::uint32_t>(at) + 8 + ((word & (1u << 23)) ? offset : -offset));
    }
  }
  for (const StoreWatch::WatchedStore& w : scan.watchedStores()) {
    if (std::find(literals.begin(), literals.end(), w.address & ~3u) != literals.end()) continue;
    std::uint32_t word = 0;
    if (!memory.read32(w.address, word)) continue;
    watched[w.address] = {w.store, word};
    sim::storeWord(memory.at(w.address), kStoreBreak, true);
  }
  return true;
}

// A watched store is about to execute: it is a fault when it would store into the word-store
// region, else the engine makes it (the bytes, then the base register's write-back) and the image
// goes on after it.
bool QemuMachine::Impl::serveStore(std::uint32_t pc, std::array<std::uint32_t, 21>& context) {
  const WatchedStore& w = watched.at(pc);
  const SubWordStore& s = w.store;
  const std::uint32_t cpsr = context[kContextCpsr];
  std::array<std::uint32_t, 16> regs{};
  for (std::size_t i = 0; i < 16; ++i) regs[i] = context[kContextR0 + i];
  regs[15] = pc + 8;
  context[kContextR0 + 15] = pc + 4;
  if (!conditionPasses(s.condition, cpsr)) return true;
  const std::uint32_t target = storeAddress(s, regs, cpsr);
  if (target <= kWordStoreLimit) {
    fault(std::string(s.bits == 8 ? "an 8-bit" : "a 16-bit") + " store to " + sim::hex32(target) +
              " by a copy routine: the word-store region takes whole-word stores only",
          pc);
    return false;
  }
  const unsigned rd = (w.word >> 12) & 0xF;
  const bool swap = (w.word & 0x0FF00FF0) == 0x01400090;  // swpb rd, rm, [rn]
  std::uint8_t bytes[2];
  std::uint8_t old = 0;
  const std::uint32_t value = swap ? regs[w.word & 0xF] : regs[rd];
  if (s.bits == 16) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
  } else {
    bytes[0] = static_cast<std::uint8_t>(value);
  }
  if ((swap && !memory.read(target, &old, 1)) || !memory.write(target, bytes, s.bits / 8)) {
    const bool mapped = memory.regionAt(target) != nullptr;
    kernel->stop(sim::RunEnd::Fault, std::string("the image stopped with ") +
                                         (mapped ? "a write to read-only memory" : "a write to unmapped memory") + " at " +
                                         sim::hex32(target) + " (near pc " + sim::hex32(pc) + ")");
    return false;
  }
  if (swap) {
    context[kContextR0 + rd] = old;
  } else if (!s.preIndexed) {
    SubWordStore moved = s;
    moved.preIndexed = true;
    context[kContextR0 + s.rn] = storeAddress(moved, regs, cpsr);  // post-indexed: the base moves on
  } else if ((w.word >> 21) & 1) {
    context[kContextR0 + s.rn] = target;  // pre-indexed with write-back
  }
  return true;
}

// Serves the image until the run ends: signals as they come, console output first (it was written
// before the signal that follows it), a sample of the pc whenever the image has been quiet for a
// while (sooner at first, then at most once a second), and the quiet time's end.
void QemuMachine::Impl::runLoop() {
  using Clock = std::chrono::steady_clock;
  quietSince = Clock::now();
  auto nextSample = std::chrono::milliseconds(5);
  bool sampling = false;  // a SIGUSR1 is on its way
  while (!kernel->ended()) {
    // Until the next sample is due (or, while one is on its way, a second at most).
    const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietSince);
    const auto until = sampling ? std::chrono::milliseconds(1000) : nextSample - quiet;
    const int wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(until.count(), 0));
    pollfd fds[2] = {{requestFd, POLLIN, 0}, {consoleFd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      kernel->stop(sim::RunEnd::Fault, errnoText("cannot wait for qemu-armeb"));
      break;
    }
    if (fds[1].revents & POLLIN) {
      if (!drainConsole()) break;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      if (!drainConsole()) break;
      std::array<std::uint32_t, 4> info{};
      std::array<std::uint32_t, 21> context{};
      if (!readRequest(info, context)) {
        if (!drainConsole()) break;
        kernel->stop(sim::RunEnd::Fault, "qemu-armeb ended while the image ran: " + childEnd());
        break;
      }
      const bool sample = static_cast<int>(info[0]) == SIGUSR1;
      if (sample) {
        sampling = false;
      } else {
        quietSince = Clock::now();
        nextSample = std::chrono::milliseconds(5);
      }
      if (!serve(info, context)) break;
      if (!sample) quietSince = Clock::now();
      if (!reply(context)) {
        kernel->stop(sim::RunEnd::Fault, "qemu-armeb ended while the image ran: " + childEnd());
        break;
      }
      continue;
    }
    if (ready != 0) continue;
    const double quietSeconds = std::chrono::duration<double>(Clock::now() - quietSince).count();
    if (options.quietSeconds > 0 && quietSeconds > options.quietSeconds) {
      std::string where = havePc ? " (pc " + sim::hex32(lastPc) + ")" : "";
      kernel->stop(sim::RunEnd::Fault, "the image ran more than " + seconds(options.quietSeconds) +
                                           " without a kernel call or console output" + where);
      break;
    }
    if (!sampling && std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quietSince) >= nextSample) {
      if (::kill(child, SIGUSR1) == 0) sampling = true;
      nextSample = std::min<std::chrono::milliseconds>(nextSample * 2 + std::chrono::milliseconds(5),
                                                       nextSample + std::chrono::seconds(1));
    }
  }
}

QemuMachine::QemuMachine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QemuMachine::~QemuMachine() = default;

bool QemuMachine::available() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t from = 0;
  while (from <= dirs.size()) {
    const std::size_t to = std::min(dirs.find(':', from), dirs.size());
    const std::string dir = to > from ? dirs.substr(from, to - from) : ".";
    const std::string file = dir + "/" + kQemuProgram;
    struct stat info {};
    if (::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(file.c_str(), X_OK) == 0) return true;
    from = to + 1;
  }
  return false;
}

std::unique_ptr<QemuMachine> QemuMachine::load(const std::string& elfPath, std::string& error) {
  Image image;
  if (!readElf(elfPath, image, error)) return nullptr;
  auto machine = create(image, error);
  if (!machine) error = elfPath + ": " + error;
  return machine;
}

std::unique_ptr<QemuMachine> QemuMachine::create(const Image& image, std::string& error) {
  if (!available()) {
    error = std::string("the qemu engine needs ") + kQemuProgram + " (install the Debian package " + kQemuPackage + ")";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  if (!impl->load(image, error)) return nullptr;
  return std::unique_ptr<QemuMachine>(new QemuMachine(std::move(impl)));
}

sim::Memory& QemuMachine::memory() { return impl_->memory; }

sim::RunEnd QemuMachine::run(sim::Kernel& kernel, sim::Console& console, const QemuOptions& options) {
  Impl& m = *impl_;
  if (m.ran) {
    kernel.stop(sim::RunEnd::Fault, "the emulated machine has already run its image");
    return kernel.end();
  }
  m.ran = true;
  m.kernel = &kernel;
  m.console = &console;
  m.options = options;
  if (!m.prepareWatch()) {
    m.kernel = nullptr;
    m.console = nullptr;
    return kernel.end();
  }
  std::string error;
  if (!m.start(error)) {
    kernel.stop(sim::RunEnd::Fault, error);
  } else {
    m.runLoop();
  }
  m.endChild();
  m.closeFds();
  m.kernel = nullptr;
  m.console = nullptr;
  return kernel.end();
}

std::optional<Symbol> QemuMachine::symbol(const std::string& name) const { return impl_->image.symbol(name); }
std::uint64_t QemuMachine::trapsServed() const { return impl_->traps; }

} // namespace emu
