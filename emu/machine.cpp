// emu/machine.cpp - the emulated target on Unicorn: loading the image, the hooks, the run loop.
//
// Unicorn 2.0.1 has two habits the run loop is built around (tests/emu/unicorn_habits_test.cpp
// pins what the loop relies on instead):
//   - a stop requested from a hook that has also written the pc is lost: emulation goes on at the
//     new pc;
//   - returning true from the invalid-instruction hook does not resume the image: uc_emu_start
//     returns as if stopped, with the pc still on the trap word.
// So no hook ever writes the pc. A hook that must move the thread on (a served trap word) leaves
// the new pc in `resumePc`, asks for a stop, and the loop restarts the emulation there; a hook that
// ends the run ends the kernel's run and asks for a stop.
//
// The run's ends that need no symbol: exit's spin is recognised as any branch to itself in the
// image's code, and a loop of any other shape ends when it has run past the quiet budget (no kernel
// call, no console output). The word-store watch (store_watch.h) adds its own hooks for the run.
#include "emu/machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <vector>

#include "emu/arm_store.h"
#include "emu/emulated_memory.h"
#include "emu/store_watch.h"
#include "sim/byte_order.h" // loadBigWord, storeWord
#include "sim/hex.h"
#include "sim/services.h" // argumentCount
#include "sys/varn.h"     // kServiceCount

namespace emu {

namespace {

constexpr std::uint32_t kTrapMask = 0xFFFFF01F;  // everything but the service number (bits 5-11)
constexpr std::uint32_t kTrapWord = 0xE6000010;
constexpr std::uint32_t kSemihostingSvc = 0xEF123456;  // svc 0x123456, condition always
constexpr std::uint32_t kBranchToSelf = 0xEAFFFFFE;    // b .
constexpr std::uint32_t kUndefined = 0xE7F000F0;       // udf #0
constexpr std::uint32_t kSysWrite0 = 0x04;
constexpr std::size_t kMaxWrite0 = 0x10000;            // longest SYS_WRITE0 string served
constexpr std::uint32_t kModeMask = 0x1F;              // CPSR's mode field
constexpr std::uint32_t kThumbBit = 1u << 5;           // CPSR's T bit
constexpr std::uint32_t kUserMode = 0x10;
constexpr int kExcpSwi = 2;                            // Unicorn's interrupt number of an svc
constexpr std::uint32_t kImageLimit = EmulatedMemory::kRecordAreaBase;  // the image lies below

const char* exceptionName(int intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "svc";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint";
    default: return "CPU exception";
  }
}

const char* accessName(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED: return "a read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "a write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "an instruction fetch from unmapped memory";
    case UC_MEM_READ_PROT: return "a read of protected memory";
    case UC_MEM_WRITE_PROT: return "a write to read-only memory";
    case UC_MEM_FETCH_PROT: return "an instruction fetch from non-executable memory";
    default: return "an invalid memory access";
  }
}

// Unicorn's names of r0-r15.
constexpr int kCoreRegs[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4, UC_ARM_REG_R5,
                               UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                               UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// Arguments a service takes beyond r0-r3, read from the stack (none for a service the list does
// not name: the kernel only records its registers).
int stackArguments(int service) {
  const std::size_t count = sim::argumentCount(service);
  return count > 4 ? static_cast<int>(count - 4) : 0;
}

// A branch to itself in the image's code: where the thread halts.
struct Spin {
  std::uint32_t address;
  bool thumb;
  std::uint32_t condition;
};

} // namespace

struct Machine::Impl {
  explicit Impl(uc_engine* engine) : uc(engine), memory(engine) {}
  ~Impl() { uc_close(uc); }

  // Loading, in the order load() takes the steps: the image's pages, its segments, the runner's own
  // areas, the branches to themselves, the hooks.
  bool load(const Image& loaded, std::string& error);
  bool mapImage(std::string& error);
  bool loadSegments(std::string& error);
  bool mapRunnerAreas(std::string& error);
  void findSpins();
  bool addHooks(std::string& error);
  bool addHook(int type, void* callback, std::uint64_t begin, std::uint64_t end, std::string& error);
  // The run: its hooks, the thread's entry state, the loop.
  bool prepareRun();
  bool enterThread();
  void runLoop();

  // The run's ends, each asking the emulation to stop.
  void fault(const std::string& what);
  void requestStop();
  bool readReg(int reg, std::uint32_t& value);
  bool writeReg(int reg, std::uint32_t value);
  bool codeWord(std::uint32_t address, std::uint32_t& word);

  void onTrap();
  void onInterrupt(int intno);
  void onReturn();
  void onSpin(std::uint64_t address);
  void onBlock(std::uint32_t size);
  void onInvalidAccess(uc_mem_type type, std::uint64_t address);

  // Unicorn's callbacks, forwarding to the machine.
  static bool trapHook(uc_engine*, void* user) {
    static_cast<Impl*>(user)->onTrap();
    return true;
  }
  static void interruptHook(uc_engine*, std::uint32_t intno, void* user) {
    static_cast<Impl*>(user)->onInterrupt(static_cast<int>(intno));
  }
  static void returnHook(uc_engine*, std::uint64_t, std::uint32_t, void* user) { static_cast<Impl*>(user)->onReturn(); }
  static void spinHook(uc_engine*, std::uint64_t address, std::uint32_t, void* user) {
    static_cast<Impl*>(user)->onSpin(address);
  }
  static void blockHook(uc_engine*, std::uint64_t, std::uint32_t size, void* user) {
    static_cast<Impl*>(user)->onBlock(size);
  }
  static bool invalidAccessHook(uc_engine*, uc_mem_type type, std::uint64_t address, int, std::int64_t, void* user) {
    static_cast<Impl*>(user)->onInvalidAccess(type, address);
    return false;  // not resolved: the emulation ends with the access's error
  }

  uc_engine* uc;
  EmulatedMemory memory;
  Image image;
  std::vector<Spin> spins;
  StoreWatch watch;

  // The run.
  sim::Kernel* kernel = nullptr;
  sim::Console* console = nullptr;
  Options options;
  bool ran = false;
  bool resume = false;
  std::uint32_t resumePc = 0;
  std::uint64_t spinPasses = 0;
  std::uint64_t instructions = 0;
  std::uint64_t quietInstructions = 0;  // since the last kernel call or console output
  std::uint64_t traps = 0;
  std::string invalidAccess;  // what the invalid-memory hook saw, for the fault message
  Registers registers;
};

bool Machine::Impl::addHook(int type, void* callback, std::uint64_t begin, std::uint64_t end,
                            std::string& error) {
  uc_hook handle;
  const uc_err err = uc_hook_add(uc, &handle, type, callback, this, begin, end);
  if (err != UC_ERR_OK) {
    error = std::string("cannot add an emulator hook: ") + uc_strerror(err);
    return false;
  }
  return true;
}

bool Machine::Impl::load(const Image& loaded, std::string& error) {
  image = loaded;
  if (!mapImage(error) || !loadSegments(error) || !mapRunnerAreas(error)) return false;
  findSpins();
  return addHooks(error);
}

// Maps every page the segments touch, with the rights of the segments on it (a page shared by two
// segments gets both), filled with kPoison. Segments that overlap are refused: which one's bytes the
// image would see is not defined.
bool Machine::Impl::mapImage(std::string& error) {
  constexpr std::uint32_t kPage = EmulatedMemory::kPage;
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
    const Segment& before = *byAddress[i - 1];
    const Segment& after = *byAddress[i];
    if (std::uint64_t{before.address} + before.memorySize > after.address) {
      error = "the load segments at " + sim::hex32(before.address) + " and " + sim::hex32(after.address) + " overlap";
      return false;
    }
  }

  std::map<std::uint32_t, std::uint32_t> pages;
  for (const Segment& s : image.segments) {
    std::uint32_t prot = 0;
    if (s.flags & kSegmentRead) prot |= UC_PROT_READ;
    if (s.flags & kSegmentWrite) prot |= UC_PROT_WRITE;
    if (s.flags & kSegmentExecute) prot |= UC_PROT_EXEC;
    const std::uint32_t first = s.address / kPage * kPage;
    for (std::uint64_t p = first; p < std::uint64_t{s.address} + s.memorySize; p += kPage)
      pages[static_cast<std::uint32_t>(p)] |= prot;
  }
  // Runs of adjacent pages with the same rights become one mapping each.
  for (auto it = pages.begin(); it != pages.end();) {
    const std::uint32_t begin = it->first;
    const std::uint32_t prot = it->second;
    std::uint32_t end = begin + kPage;
    for (++it; it != pages.end() && it->first == end && it->second == prot; ++it) end += kPage;
    if (!memory.map(begin, end - begin, prot, error)) return false;
    const std::vector<std::uint8_t> poison(end - begin, kPoison);
    if (uc_mem_write(uc, begin, poison.data(), poison.size()) != UC_ERR_OK) {
      error = "cannot fill the image's pages at " + sim::hex32(begin);
      return false;
    }
  }
  return true;
}

// The loader's part of the image: the zero-filled storage, then the file contents.
bool Machine::Impl::loadSegments(std::string& error) {
  for (const Segment& s : image.segments) {
    const std::vector<std::uint8_t> zeros(s.memorySize - s.bytes.size(), 0);
    const std::uint64_t zeroAt = std::uint64_t{s.address} + s.bytes.size();
    if ((!zeros.empty() && uc_mem_write(uc, zeroAt, zeros.data(), zeros.size()) != UC_ERR_OK) ||
        (!s.bytes.empty() && uc_mem_write(uc, s.address, s.bytes.data(), s.bytes.size()) != UC_ERR_OK)) {
      error = "cannot load the segment at " + sim::hex32(s.address);
      return false;
    }
  }
  return true;
}

// The entry stack, abandoned by _start, the return page (a branch to itself at kReturnAddress, which
// only the return hook sees, then undefined words, so a jump elsewhere into the page faults) and the
// kernel's record area.
bool Machine::Impl::mapRunnerAreas(std::string& error) {
  constexpr std::uint32_t kPage = EmulatedMemory::kPage;
  if (!memory.map(kEntryStackTop - kEntryStackBytes, kEntryStackBytes, UC_PROT_READ | UC_PROT_WRITE, error) ||
      !memory.map(kReturnAddress, kPage, UC_PROT_READ | UC_PROT_EXEC, error) || !memory.mapRecordArea(error))
    return false;
  std::vector<std::uint8_t> returnPage(kPage);
  for (std::size_t i = 0; i < kPage; i += 4) {
    const std::uint32_t word = i == 0 ? kBranchToSelf : kUndefined;
    sim::storeWord(&returnPage[i], word, true);
  }
  if (uc_mem_write(uc, kReturnAddress, returnPage.data(), returnPage.size()) != UC_ERR_OK) {
    error = "cannot fill the return page";
    return false;
  }
  return true;
}

// Every branch to itself in the executable segments, ARM words and Thumb halfwords alike, found in
// the code itself: no symbol is needed. A match inside a literal pool never executes, and one that
// executes in the other instruction set is told apart by the CPSR's T bit when it is reached.
void Machine::Impl::findSpins() {
  for (const Segment& s : image.segments) {
    if ((s.flags & kSegmentExecute) == 0) continue;
    const std::uint64_t end = std::uint64_t{s.address} + s.bytes.size();
    for (std::uint64_t at = (s.address + 1u) & ~1ull; at + 2 <= end; at += 2) {
      const std::uint32_t address = static_cast<std::uint32_t>(at);
      std::uint32_t value = 0;
      if (at % 4 == 0 && at + 4 <= end && image.read(address, 4, value) && isArmBranchToSelf(value))
        spins.push_back({address, false, value >> 28});
      if (image.read(address, 2, value) && isThumbBranchToSelf(static_cast<std::uint16_t>(value)))
        spins.push_back({address, true, value == 0xE7FE ? 14u : (value >> 8) & 0xFu});
    }
  }
}

bool Machine::Impl::addHooks(std::string& error) {
  if (!addHook(UC_HOOK_INSN_INVALID, reinterpret_cast<void*>(&trapHook), 1, 0, error) ||
      !addHook(UC_HOOK_INTR, reinterpret_cast<void*>(&interruptHook), 1, 0, error) ||
      !addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&returnHook), kReturnAddress, kReturnAddress, error) ||
      !addHook(UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&invalidAccessHook), 1, 0, error))
    return false;
  for (std::size_t i = 0; i < spins.size(); ++i) {
    const Spin& spin = spins[i];
    if (i > 0 && spins[i - 1].address == spin.address) continue;  // one hook serves both readings
    if (!addHook(UC_HOOK_CODE, reinterpret_cast<void*>(&spinHook), spin.address, spin.address, error)) return false;
  }
  return true;
}

bool Machine::Impl::readReg(int reg, std::uint32_t& value) {
  const uc_err err = uc_reg_read(uc, reg, &value);
  if (err == UC_ERR_OK) return true;
  fault(std::string("cannot read a CPU register: ") + uc_strerror(err));
  return false;
}

bool Machine::Impl::writeReg(int reg, std::uint32_t value) {
  const uc_err err = uc_reg_write(uc, reg, &value);
  if (err == UC_ERR_OK) return true;
  fault(std::string("cannot write a CPU register: ") + uc_strerror(err));
  return false;
}

bool Machine::Impl::codeWord(std::uint32_t address, std::uint32_t& word) {
  std::uint8_t b[4];
  if (uc_mem_read(uc, address, b, sizeof b) != UC_ERR_OK) return false;
  word = sim::loadBigWord(b);
  return true;
}

void Machine::Impl::requestStop() {
  const uc_err err = uc_emu_stop(uc);
  if (err != UC_ERR_OK && kernel != nullptr)
    kernel->stop(sim::RunEnd::Fault, std::string("cannot stop the emulation: ") + uc_strerror(err));
}

void Machine::Impl::fault(const std::string& what) {
  std::uint32_t pc = 0;
  const bool havePc = uc_reg_read(uc, UC_ARM_REG_PC, &pc) == UC_ERR_OK;
  if (kernel != nullptr) kernel->stop(sim::RunEnd::Fault, havePc ? what + " (pc " + sim::hex32(pc) + ")" : what);
  resume = false;
  requestStop();
}

void Machine::Impl::onTrap() {
  if (kernel->ended()) return requestStop();
  std::uint32_t pc = 0;
  std::uint32_t word = 0;
  if (!readReg(UC_ARM_REG_PC, pc)) return;
  if (!codeWord(pc, word)) return fault("cannot read the instruction at " + sim::hex32(pc));
  if ((word & kTrapMask) != kTrapWord) return fault("undefined instruction " + sim::hex32(word) + " at " + sim::hex32(pc));
  const int service = static_cast<int>((word >> 5) & 0x7F);
  if (service >= varn::kServiceCount)
    return fault("trap word " + sim::hex32(word) + " at " + sim::hex32(pc) + " names no kernel service");

  // AAPCS: the first four arguments in r0-r3, the rest on the stack from sp up.
  std::array<std::uint64_t, 8> args{};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t value = 0;
    if (!readReg(kCoreRegs[i], value)) return;
    args[i] = value;
  }
  if (const int more = stackArguments(service); more > 0) {
    std::uint32_t sp = 0;
    if (!readReg(UC_ARM_REG_SP, sp)) return;
    for (int i = 0; i < more; ++i) {
      std::uint32_t value = 0;
      if (!memory.read32(std::uint64_t{sp} + 4u * i, value))
        return fault("the stack arguments of kernel service " + std::to_string(service) + " at sp " + sim::hex32(sp) +
                     " are unreadable");
      args[4 + i] = value;
    }
  }
  ++traps;
  quietInstructions = 0;
  const std::int32_t result = kernel->call(service, args);
  if (kernel->ended()) return requestStop();
  if (!writeReg(UC_ARM_REG_R0, static_cast<std::uint32_t>(result))) return;
  resume = true;
  resumePc = pc + 4;
  requestStop();
}

void Machine::Impl::onInterrupt(int intno) {
  if (kernel->ended()) return requestStop();
  std::uint32_t pc = 0;
  if (!readReg(UC_ARM_REG_PC, pc)) return;
  if (intno != kExcpSwi) return fault(std::string(exceptionName(intno)) + " (CPU exception " + std::to_string(intno) + ")");
  // The pc is already past the svc.
  std::uint32_t word = 0;
  if (!codeWord(pc - 4, word)) return fault("cannot read the svc at " + sim::hex32(pc - 4));
  if (word != kSemihostingSvc) return fault("svc " + sim::hex32(word) + " at " + sim::hex32(pc - 4) + " is no semihosting call");
  std::uint32_t op = 0;
  std::uint32_t parameter = 0;
  if (!readReg(UC_ARM_REG_R0, op) || !readReg(UC_ARM_REG_R1, parameter)) return;
  if (op != kSysWrite0) return fault("semihosting operation " + sim::hex32(op) + " is not served");
  std::string text;
  if (!memory.readString(parameter, text, kMaxWrite0))
    return fault("SYS_WRITE0 of an unreadable or unterminated string at " + sim::hex32(parameter));
  // SYS_WRITE0 defines no result: r0 is left as it was.
  quietInstructions = 0;
  console->write0(text);
}

void Machine::Impl::onReturn() {
  if (kernel->ended()) return requestStop();
  std::uint32_t r0 = 0;
  if (!readReg(UC_ARM_REG_R0, r0)) return;
  kernel->returned(static_cast<std::int32_t>(r0));
  requestStop();
}

void Machine::Impl::onSpin(std::uint64_t address) {
  if (kernel->ended()) return requestStop();
  std::uint32_t cpsr = 0;
  if (!readReg(UC_ARM_REG_CPSR, cpsr)) return;
  const bool thumb = (cpsr & kThumbBit) != 0;
  const auto spin = std::find_if(spins.begin(), spins.end(),
                                 [&](const Spin& s) { return s.address == address && s.thumb == thumb; });
  // Another instruction at a halfword that only looks like a branch, or a branch whose condition
  // fails and falls through.
  if (spin == spins.end() || !conditionPasses(spin->condition, cpsr)) return;
  if (++spinPasses < options.spinLimit) return;
  std::uint32_t r0 = 0;
  if (!readReg(UC_ARM_REG_R0, r0)) return;
  const auto at = static_cast<std::uint32_t>(address);
  const std::optional<Symbol> exitSpin = image.symbol("__sys_halt");  // exit's halt seam
  const std::uint32_t exitBegin = exitSpin ? exitSpin->address & ~1u : 0;
  if (exitSpin && at >= exitBegin && at - exitBegin < std::max<std::uint32_t>(exitSpin->size, 1)) {
    kernel->halt(static_cast<std::int32_t>(r0));
  } else {
    const std::string where = "in a branch to itself at " + sim::hex32(at);
    kernel->haltElsewhere(static_cast<std::int32_t>(r0),
                          image.symbols.empty() ? where + " (the image has no symbols to tell whether it is exit's)"
                                                : where + ", outside exit");
  }
  requestStop();
}

void Machine::Impl::onBlock(std::uint32_t size) {
  if (kernel->ended()) return requestStop();
  instructions += size / 4;
  quietInstructions += size / 4;
  if (options.instructionBudget != 0 && instructions > options.instructionBudget)
    return fault("the instruction budget of " + std::to_string(options.instructionBudget) + " ran out");
  if (options.quietBudget != 0 && quietInstructions > options.quietBudget)
    fault("the image ran more than " + std::to_string(options.quietBudget) +
          " instructions without a kernel call or console output");
}

void Machine::Impl::onInvalidAccess(uc_mem_type type, std::uint64_t address) {
  invalidAccess = std::string(accessName(type)) + " at " + sim::hex32(address);
}

void Machine::Impl::runLoop() {
  std::uint32_t pc = image.entry;
  while (!kernel->ended()) {
    resume = false;
    invalidAccess.clear();
    const uc_err err = uc_emu_start(uc, pc, 0, 0, 0);
    if (kernel->ended()) break;
    if (resume) {
      pc = resumePc;
      continue;
    }
    std::uint32_t at = 0;
    if (!readReg(UC_ARM_REG_PC, at)) break;
    if (err != UC_ERR_OK) {
      const std::string what = invalidAccess.empty() ? std::string(uc_strerror(err)) : invalidAccess;
      // After a memory fault the pc may be the start of the faulting block rather than the access.
      kernel->stop(sim::RunEnd::Fault, "the image stopped with " + what + " (near pc " + sim::hex32(at) + ")");
    } else {
      kernel->stop(sim::RunEnd::Fault, "the emulation stopped at " + sim::hex32(at) + " without a cause");
    }
  }
}

// The run's own hooks: the budgets' block count and the word-store watch in the mode asked for.
// False when the run cannot start; the kernel's run has ended then, saying why.
bool Machine::Impl::prepareRun() {
  std::string error;
  std::string note;
  if ((options.instructionBudget != 0 || options.quietBudget != 0) &&
      !addHook(UC_HOOK_BLOCK, reinterpret_cast<void*>(&blockHook), 1, 0, error)) {
    kernel->stop(sim::RunEnd::Fault, error);
    return false;
  }
  if (watch.prepare(image, options.watch, note) == StoreWatch::Readiness::Refused) {
    kernel->stop(sim::RunEnd::Fault, note);
    return false;
  }
  const auto onBreach = [this](const std::string& what) {
    if (kernel->ended()) return requestStop();
    fault(what);
  };
  if (!watch.install(uc, onBreach, error)) {
    kernel->stop(sim::RunEnd::Fault, error);
    return false;
  }
  if (!note.empty()) {
    if (options.warn) {
      options.warn(note);
    } else {
      std::cerr << "warning: " << note << "\n";
    }
  }
  return true;
}

// The thread as _start receives it: user mode first, so the banked sp and lr written next are the
// thread's own. Only the mode changes: the CPSR's other bits (big-endian data among them) stay as
// the CPU model set them.
bool Machine::Impl::enterThread() {
  std::uint32_t cpsr = 0;
  return readReg(UC_ARM_REG_CPSR, cpsr) && writeReg(UC_ARM_REG_CPSR, (cpsr & ~kModeMask) | kUserMode) &&
         writeReg(UC_ARM_REG_R0, options.entryValue) && writeReg(UC_ARM_REG_SP, kEntryStackTop) &&
         writeReg(UC_ARM_REG_LR, kReturnAddress);
}

Machine::Machine(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Machine::~Machine() = default;

std::unique_ptr<Machine> Machine::load(const std::string& elfPath, std::string& error) {
  Image image;
  if (!readElf(elfPath, image, error)) return nullptr;
  auto machine = create(image, error);
  if (!machine) error = elfPath + ": " + error;
  return machine;
}

std::unique_ptr<Machine> Machine::create(const Image& image, std::string& error) {
  uc_engine* uc = nullptr;
  uc_err err = uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc);
  if (err != UC_ERR_OK) {
    error = std::string("cannot open the ARM emulator: ") + uc_strerror(err);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(uc);
  err = uc_ctl_set_cpu_model(uc, UC_CPU_ARM_926);
  if (err != UC_ERR_OK) {
    error = std::string("cannot select the ARM926 CPU: ") + uc_strerror(err);
    return nullptr;
  }
  if (!impl->load(image, error)) return nullptr;
  return std::unique_ptr<Machine>(new Machine(std::move(impl)));
}

sim::Memory& Machine::memory() { return impl_->memory; }

sim::RunEnd Machine::run(sim::Kernel& kernel, sim::Console& console, const Options& options) {
  Impl& m = *impl_;
  if (m.ran) {
    kernel.stop(sim::RunEnd::Fault, "the emulated machine has already run its image");
    return kernel.end();
  }
  m.ran = true;
  m.kernel = &kernel;
  m.console = &console;
  m.options = options;
  if (m.options.spinLimit == 0) m.options.spinLimit = 1;

  if (m.prepareRun() && m.enterThread()) m.runLoop();

  // A register that cannot be read is reported as a fault by readReg (unless the run had ended).
  (void)(m.readReg(UC_ARM_REG_R0, m.registers.r0) && m.readReg(UC_ARM_REG_SP, m.registers.sp) &&
         m.readReg(UC_ARM_REG_LR, m.registers.lr) && m.readReg(UC_ARM_REG_PC, m.registers.pc));
  m.kernel = nullptr;
  m.console = nullptr;
  return kernel.end();
}

std::optional<Symbol> Machine::symbol(const std::string& name) const { return impl_->image.symbol(name); }
const Registers& Machine::registers() const { return impl_->registers; }
std::uint64_t Machine::instructions() const { return impl_->instructions; }
std::uint64_t Machine::trapsServed() const { return impl_->traps; }

} // namespace emu
