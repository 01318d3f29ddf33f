// emu/store_watch.cpp - finding the copy routines, the scan of their code, and the two ways of
// watching their stores while the image runs.
#include "emu/store_watch.h"

#include <array>

#include "sim/hex.h"

namespace emu {

namespace {

// The copy routines by symbol name prefix: the tool's own, their inline core should it stay out of
// line, and the C symbols the compiler calls (these must match whole).
constexpr const char* kCopyPrefixes[] = {"_ZN3dvd6memcpyE", "_ZN3dvd7strncpyE", "_ZN3dvd10store_core"};
constexpr const char* kCopyNames[] = {"memcpy", "strncpy"};

constexpr int kCoreRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                               UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                               UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                               UC_ARM_REG_PC};

bool isCopyRoutine(const std::string& name) {
  for (const char* prefix : kCopyPrefixes)
    if (name.rfind(prefix, 0) == 0) return true;
  for (const char* whole : kCopyNames)
    if (name == whole) return true;
  return false;
}

const char* storeName(int bytes) { return bytes == 1 ? "an 8-bit" : "a 16-bit"; }

} // namespace

std::vector<CopyRoutine> findCopyRoutines(const Image& image) {
  std::vector<CopyRoutine> out;
  for (const auto& [name, sym] : image.symbols) {
    if (sym.size == 0 || !isCopyRoutine(name)) continue;
    // A Thumb function's symbol carries the Thumb bit; its code starts at the even address.
    const bool thumb = (sym.address & 1u) != 0;
    const std::uint32_t begin = sym.address & ~1u;
    const std::uint64_t end = std::uint64_t{begin} + sym.size;
    out.push_back({name, begin, end > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(end), thumb});
  }
  return out;
}

const CopyRoutine* StoreWatch::routineAt(std::uint64_t address) const {
  for (const CopyRoutine& r : routines_)
    if (address >= r.begin && address < r.end) return &r;
  return nullptr;
}

StoreWatch::Readiness StoreWatch::prepare(const Image& image, WatchMode mode, std::string& note) {
  mode_ = mode;
  routines_ = findCopyRoutines(image);
  stores_.clear();
  note.clear();
  if (mode == WatchMode::Off) return Readiness::Watching;
  if (routines_.empty()) {
    const std::string why = "the image names no copy routine (memcpy, strncpy), as a stripped image names none";
    if (mode == WatchMode::Exact) {
      note = "the word-store rule cannot be checked, so the image is not run: " + why;
      return Readiness::Refused;
    }
    mode_ = WatchMode::Off;
    note = "the word-store rule goes unchecked: " + why;
    return Readiness::Unchecked;
  }
  std::string why;
  if (mode == WatchMode::Scan && !scan(image, why)) {
    mode_ = WatchMode::Exact;
    stores_.clear();
    note = why + "; every 1- or 2-byte store into the word-store region is watched instead (slower)";
  }
  return Readiness::Watching;
}

// Every word of every routine: literal words that happen to decode as stores are hooked too (they
// never execute); a literal that decodes as a branch out makes the scan give up, which errs on the
// safe side.
bool StoreWatch::scan(const Image& image, std::string& why) {
  for (const CopyRoutine& r : routines_) {
    if (r.thumb) {
      why = r.name + " is Thumb code, which the store scan cannot decode";
      return false;
    }
    for (std::uint64_t at = r.begin & ~3u; at + 4 <= r.end; at += 4) {
      const std::uint32_t address = static_cast<std::uint32_t>(at);
      std::uint32_t word = 0;
      if (!image.read(address, 4, word)) {
        why = "the code of " + r.name + " at " + sim::hex32(address) + " is not in the image";
        return false;
      }
      if (const auto store = decodeSubWordStore(word)) {
        stores_.push_back({address, *store});
        continue;
      }
      std::uint32_t target = 0;
      switch (pcWrite(word, address, target)) {
        case PcWrite::None:
        case PcWrite::Return:
          break;
        case PcWrite::Direct:
          if (routineAt(target) == nullptr) {
            why = r.name + " branches out of the copy routines (at " + sim::hex32(address) + " to " + sim::hex32(target) +
                  "), where the store scan cannot follow";
            return false;
          }
          break;
        case PcWrite::ToThumb:
          why = r.name + " calls Thumb code (at " + sim::hex32(address) + "), which the store scan cannot decode";
          return false;
        case PcWrite::Indirect:
          why = r.name + " branches through a register or memory (at " + sim::hex32(address) +
                "), where the store scan cannot follow";
          return false;
      }
    }
  }
  return true;
}

bool StoreWatch::install(uc_engine* uc, Fault fault, std::string& error) {
  uc_ = uc;
  fault_ = std::move(fault);
  auto add = [&](int type, void* callback, std::uint64_t begin, std::uint64_t end) {
    uc_hook handle;
    const uc_err err = uc_hook_add(uc, &handle, type, callback, this, begin, end);
    if (err != UC_ERR_OK) error = std::string("cannot add the word-store watch's hook: ") + uc_strerror(err);
    return err == UC_ERR_OK;
  };
  if (mode_ == WatchMode::Off) return true;
  if (mode_ == WatchMode::Exact) {
    return add(UC_HOOK_BLOCK, reinterpret_cast<void*>(&blockHook), 1, 0) &&
           add(UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&writeHook), 0, kWordStoreLimit);
  }
  for (const WatchedStore& w : stores_)
    if (!add(UC_HOOK_CODE, reinterpret_cast<void*>(&scannedStoreHook), w.address, w.address)) return false;
  return true;
}

bool StoreWatch::readReg(int reg, std::uint32_t& value) {
  if (uc_reg_read(uc_, reg, &value) == UC_ERR_OK) return true;
  if (!faulted_) {
    faulted_ = true;
    fault_("the word-store watch cannot read a CPU register");
  }
  return false;
}

void StoreWatch::onScannedStore(std::uint64_t address) {
  if (faulted_) return;
  const WatchedStore* watched = nullptr;
  for (const WatchedStore& w : stores_)
    if (w.address == address) watched = &w;
  if (watched == nullptr) return;
  const SubWordStore& s = watched->store;
  std::uint32_t cpsr = 0;
  if (!readReg(UC_ARM_REG_CPSR, cpsr) || !conditionPasses(s.condition, cpsr)) return;
  // The registers the address is made of, as they are before the store executes.
  std::array<std::uint32_t, 16> regs{};
  regs[15] = watched->address + 8;
  for (const unsigned r : {s.rn, s.rm})
    if (r != 15 && !readReg(kCoreRegs[r], regs[r])) return;
  const std::uint32_t target = storeAddress(s, regs, cpsr);
  if (target > kWordStoreLimit) return;
  faulted_ = true;
  fault_(std::string(storeName(s.bits / 8)) + " store to " + sim::hex32(target) +
         " by a copy routine: the word-store region takes whole-word stores only");
}

// Blocks end at every branch, so a call into a routine, its return and every call it makes start
// new blocks: following the blocks is enough to know whether a copy call runs.
void StoreWatch::onBlock(std::uint64_t address) {
  if (inCall_) {
    std::uint32_t sp = 0;
    if (address == returnTo_ && readReg(UC_ARM_REG_SP, sp) && sp >= callSp_) inCall_ = false;
  } else if (const CopyRoutine* r = routineAt(address); r != nullptr && address == r->begin) {
    std::uint32_t lr = 0;
    if (readReg(UC_ARM_REG_LR, lr) && readReg(UC_ARM_REG_SP, callSp_)) {
      inCall_ = true;
      returnTo_ = lr & ~1u;
    }
  }
  active_ = inCall_ || routineAt(address) != nullptr;
}

void StoreWatch::onWrite(std::uint64_t address, int size) {
  if (faulted_ || size >= 4 || !active_) return;
  faulted_ = true;
  fault_(std::string(storeName(size)) + " store to " + sim::hex32(address) +
         " during a copy routine's call: the word-store region takes whole-word stores only");
}

} // namespace emu
