// bench/bench_target.cpp - instruction counts of the tool's hot routines on its own processor: the
// big-endian ARM image's ISAAC refill, its fast-forward over 0xFFFFFF words and MD5 over 64 KiB,
// each called on its own in the emulated ARM926 with a block hook that counts what executes.
//
// The image is the target build's (build/target/sys/stress_raw_read.elf, or the file named by the
// environment variable BENCH_TARGET_IMAGE); its routines are found by their symbols. Counts are
// exact for a given image: every instruction of every block entered, conditional ones included.
// The times the benchmarks report are the emulator's and say nothing of the device.
//
// Then the two engines of --target side by side: the tool's image through sim::Run for the same
// iterations on Unicorn and on qemu-armeb (iterations a minute), and the wall time of one kernel
// call on each (a hand-made image that makes nothing but calls).
#include <benchmark/benchmark.h>
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/machine.h"
#include "emu/qemu_machine.h"
#include "sim/run.h"
#include "sys/varn.h"
#include "tests/emu/arm_code.h" // a hand-assembled image of kernel calls

namespace {

// Guest memory outside the image: call arguments, the stack, and a return address never executed.
constexpr std::uint32_t kDataBase = 0x04000000;
constexpr std::uint32_t kDataBytes = 0x00100000;
constexpr std::uint32_t kStateAddress = kDataBase;             // IsaacState or Md5Context
constexpr std::uint32_t kMessageAddress = kDataBase + 0x10000; // MD5 input, word-aligned
constexpr std::uint32_t kStackTop = kDataBase + kDataBytes;
constexpr std::uint32_t kReturnAddress = 0x05000000;
constexpr std::uint32_t kPage = 0x1000;

constexpr std::uint32_t kFastForward = 0xFFFFFF;
constexpr std::uint32_t kMd5Bytes = 64 * 1024;

// The image's routines, as the target compiler names them (uint32_t is unsigned long there).
constexpr const char* kRandinit = "_ZN3dvd8randinitEPNS_10IsaacStateEi";
constexpr const char* kIsaac = "_ZN3dvd5isaacEPNS_10IsaacStateE";
constexpr const char* kIsaacSkip = "_ZN3dvd10isaac_skipEPNS_10IsaacStateEm";
constexpr const char* kMd5Init = "_ZN3dvd8md5_initEPNS_10Md5ContextE";
constexpr const char* kMd5Append = "_ZN3dvd10md5_appendEPNS_10Md5ContextEPKhi";

std::string imagePath() {
  const char* path = std::getenv("BENCH_TARGET_IMAGE");
  return path != nullptr ? path : BENCH_TARGET_IMAGE;
}

// The image loaded into a fresh emulated ARM926 in big-endian mode, with an instruction counter.
class Target {
 public:
  Target() {
    if (!emu::readElf(imagePath(), image_, error_)) {
      error_ = imagePath() + ": " + error_ + " (build the target preset first)";
      return;
    }
    if (!check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_ARM | UC_MODE_BIG_ENDIAN), &uc_)) ||
        !check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_926))) {
      return;
    }
    for (const emu::Segment& segment : image_.segments) {
      const std::uint32_t start = segment.address & ~(kPage - 1);
      const std::uint32_t end = (segment.address + segment.memorySize + kPage - 1) & ~(kPage - 1);
      if (!check(uc_mem_map(uc_, start, end - start, UC_PROT_ALL)) ||
          (!segment.bytes.empty() &&
           !check(uc_mem_write(uc_, segment.address, segment.bytes.data(), segment.bytes.size())))) {
        return;
      }
    }
    if (!check(uc_mem_map(uc_, kDataBase, kDataBytes, UC_PROT_READ | UC_PROT_WRITE)) ||
        !check(uc_mem_map(uc_, kReturnAddress, kPage, UC_PROT_ALL)) ||
        !check(uc_hook_add(uc_, &hook_, UC_HOOK_BLOCK, reinterpret_cast<void*>(&countBlock), &instructions_,
                           1, 0))) {
      return;
    }
  }
  ~Target() {
    if (uc_ != nullptr) uc_close(uc_);
  }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  const std::string& error() const { return error_; }

  bool write(std::uint32_t address, const void* bytes, std::size_t n) {
    return check(uc_mem_write(uc_, address, bytes, n));
  }

  // Calls the routine `name` with r0 to r2 as given; returns the instructions it executed, or
  // nothing (with error()) if it is missing or did not return.
  std::optional<std::uint64_t> call(const char* name, std::uint32_t r0, std::uint32_t r1 = 0,
                                    std::uint32_t r2 = 0) {
    const std::optional<emu::Symbol> routine = image_.symbol(name);
    if (!routine) {
      error_ = std::string("no symbol ") + name + " in " + imagePath();
      return std::nullopt;
    }
    const std::uint32_t regs[5] = {r0, r1, r2, kStackTop, kReturnAddress};
    const int ids[5] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_SP, UC_ARM_REG_LR};
    for (int i = 0; i < 5; ++i) {
      if (!check(uc_reg_write(uc_, ids[i], &regs[i]))) return std::nullopt;
    }
    instructions_ = 0;
    if (!check(uc_emu_start(uc_, routine->address, kReturnAddress, 0, 0))) return std::nullopt;
    std::uint32_t pc = 0;
    check(uc_reg_read(uc_, UC_ARM_REG_PC, &pc));
    if (pc != kReturnAddress) {
      error_ = std::string(name) + " did not return; pc " + std::to_string(pc);
      return std::nullopt;
    }
    return instructions_;
  }

 private:
  // ARM state only: every instruction is 4 bytes.
  static void countBlock(uc_engine*, std::uint64_t, std::uint32_t size, void* counter) {
    *static_cast<std::uint64_t*>(counter) += size / 4;
  }

  bool check(uc_err err) {
    if (err != UC_ERR_OK && error_.empty()) error_ = uc_strerror(err);
    return err == UC_ERR_OK;
  }

  emu::Image image_;
  uc_engine* uc_ = nullptr;
  uc_hook hook_ = 0;
  std::uint64_t instructions_ = 0;
  std::string error_;
};

// Instructions per word or byte: `units` of them in each benchmark iteration.
double perUnit(std::uint64_t instructions, const benchmark::State& state, double units) {
  return static_cast<double>(instructions) / (static_cast<double>(state.iterations()) * units);
}

// A zero-seeded generator in guest memory, as the tool sets one up.
bool zeroSeeded(Target& target) {
  const std::vector<std::uint8_t> zeros(2064, 0); // sizeof(IsaacState) on the target
  return target.write(kStateAddress, zeros.data(), zeros.size()) && target.call(kRandinit, kStateAddress, 1);
}

void BM_TargetIsaacRefill(benchmark::State& state) {
  constexpr int kRefills = 64;
  Target target;
  if (!target.error().empty() || !zeroSeeded(target)) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRefills; ++i) {
      const auto n = target.call(kIsaac, kStateAddress);
      if (!n) {
        state.SkipWithError(target.error().c_str());
        return;
      }
      total += *n;
    }
  }
  state.counters["instr/word"] = perUnit(total, state, kRefills * 256.0);
}
BENCHMARK(BM_TargetIsaacRefill);

void BM_TargetFastForward(benchmark::State& state) {
  Target target;
  if (!target.error().empty()) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool ready = zeroSeeded(target);
    state.ResumeTiming();
    const auto n = ready ? target.call(kIsaacSkip, kStateAddress, kFastForward) : std::nullopt;
    if (!n) {
      state.SkipWithError(target.error().c_str());
      return;
    }
    total += *n;
  }
  state.counters["instr/word"] = perUnit(total, state, kFastForward);
}
BENCHMARK(BM_TargetFastForward)->Iterations(1)->Unit(benchmark::kMillisecond);

// One append of 64 KiB from a word-aligned buffer (as the tool's buffers are) or from one byte past.
void BM_TargetMd5Append(benchmark::State& state) {
  const std::uint32_t message = kMessageAddress + static_cast<std::uint32_t>(state.range(0));
  Target target;
  std::vector<std::uint8_t> bytes(kMd5Bytes);
  std::mt19937 rng(1);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  if (!target.error().empty() || !target.write(message, bytes.data(), bytes.size())) {
    state.SkipWithError(target.error().c_str());
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    const auto init = target.call(kMd5Init, kStateAddress);
    const auto n = init ? target.call(kMd5Append, kStateAddress, message, kMd5Bytes) : std::nullopt;
    if (!n) {
      state.SkipWithError(target.error().c_str());
      return;
    }
    total += *n;
  }
  state.counters["instr/byte"] = perUnit(total, state, kMd5Bytes);
}
BENCHMARK(BM_TargetMd5Append)->Arg(0)->Arg(1)->ArgName("offset");

// The two engines of --target, each as the run's image runner.
enum EngineArg : int { kUnicorn = 0, kQemu = 1 };

class EngineRunner final : public sim::ImageRunner {
 public:
  EngineRunner(EngineArg engine, const emu::Image& image, bool watch) : watch_(watch) {
    if (engine == kUnicorn) {
      unicorn_ = emu::Machine::create(image, error_);
    } else if (!emu::QemuMachine::available()) {
      error_ = "qemu-armeb is not installed (Debian package qemu-user)";
    } else {
      qemu_ = emu::QemuMachine::create(image, error_);
    }
  }
  bool loaded() const { return unicorn_ || qemu_; }
  const std::string& error() const { return error_; }
  sim::Memory& memory() override { return unicorn_ ? unicorn_->memory() : qemu_->memory(); }
  sim::RunEnd run(sim::Kernel& kernel, sim::Console& console) override {
    if (unicorn_) {
      emu::Options options;
      if (!watch_) options.watch = emu::WatchMode::Off;
      return unicorn_->run(kernel, console, options);
    }
    emu::QemuOptions options;
    options.warn = [](const std::string&) {};
    return qemu_->run(kernel, console, options);
  }

 private:
  bool watch_;
  std::unique_ptr<emu::Machine> unicorn_;
  std::unique_ptr<emu::QemuMachine> qemu_;
  std::string error_;
};

const char* engineName(std::int64_t engine) { return engine == kUnicorn ? "unicorn" : "qemu"; }

// The tool's image, iterations 0 to N-1 as varn-sim --target runs them (virtual time, the default
// store watch on Unicorn), stopped as iteration N begins. Reports iterations a minute of wall time.
void BM_EngineIterations(benchmark::State& state) {
  const auto engine = static_cast<EngineArg>(state.range(0));
  const auto iterations = static_cast<std::uint32_t>(state.range(1));
  state.SetLabel(engineName(engine));
  emu::Image image;
  std::string error;
  if (!emu::readElf(imagePath(), image, error)) {
    state.SkipWithError((imagePath() + ": " + error).c_str());
    return;
  }
  double seconds = 0;
  for (auto _ : state) {
    EngineRunner runner(engine, image, true);
    if (!runner.loaded()) {
      state.SkipWithError(runner.error().c_str());
      return;
    }
    sim::RunSpec spec;
    spec.stopAfter = iterations;
    spec.keepConsole = false;
    spec.image = &runner;
    sim::Run run(std::move(spec));
    const auto start = std::chrono::steady_clock::now();
    const sim::RunResult result = run.run();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.end != sim::RunEnd::Stopped || result.iterationsDone != iterations) {
      state.SkipWithError(("the run ended early: " + result.message).c_str());
      return;
    }
  }
  state.counters["iterations/min"] = 60.0 * iterations * static_cast<double>(state.iterations()) / seconds;
  // The whole run of 100000 iterations at this pace.
  state.counters["full_run_hours"] = 100000.0 / (60.0 * iterations * static_cast<double>(state.iterations()) / seconds) / 60.0;
}
BENCHMARK(BM_EngineIterations)
    ->ArgsProduct({{kUnicorn, kQemu}, {12}})
    ->ArgNames({"engine", "iterations"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// One kernel call's round trip: an image that makes kCalls calls of a service the kernel does not
// provide (it only answers) and returns. Reports microseconds a call, the image's own loop included.
void BM_EngineKernelCall(benchmark::State& state) {
  constexpr std::uint32_t kCalls = 20000;
  const auto engine = static_cast<EngineArg>(state.range(0));
  state.SetLabel(engineName(engine));
  emu_test::Code code(emu_test::kCodeBase);
  code.load(5, kCalls);
  const std::uint32_t loop = code.here();
  code.op(emu_test::arm::trap(75)).op(0xE2555001);                               // subs r5, r5, #1
  code.op(0x1A000000u | (((loop - (code.here() + 8)) / 4) & 0xFFFFFFu));  // bne loop
  code.op(emu_test::arm::bx(emu_test::arm::kLr));
  const emu::Image image = emu_test::imageOf(code);
  double seconds = 0;
  for (auto _ : state) {
    EngineRunner runner(engine, image, false);
    if (!runner.loaded()) {
      state.SkipWithError(runner.error().c_str());
      return;
    }
    sim::Kernel kernel(runner.memory());
    sim::Console console;
    console.setSink({});
    const auto start = std::chrono::steady_clock::now();
    const sim::RunEnd end = runner.run(kernel, console);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (end != sim::RunEnd::Returned) {
      state.SkipWithError(("the run ended otherwise: " + kernel.endMessage()).c_str());
      return;
    }
  }
  state.counters["us/call"] = 1e6 * seconds / (static_cast<double>(kCalls) * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_EngineKernelCall)->Arg(kUnicorn)->Arg(kQemu)->ArgName("engine")->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
