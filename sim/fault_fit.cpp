// sim/fault_fit.cpp - the fit check: which rules of a plan can never take effect in the run as
// configured, measured on the stress loop's own sections.
#include <algorithm> // std::min

#include "sim/fault_kernel.h" // kernelRuleText
#include "sim/fault_plan.h"
#include "sim/fault_reads.h"  // LoopReads: the loop's sections and reads
#include "sim/hex.h"

namespace sim {

namespace {

using Action = FaultRule::Action;
using Kind = FaultTarget::Kind;

// The run the rules are checked against. The loop's sections are drawn only for a rule that
// names reads by number (a plan without one costs no draw).
struct RunSpan {
  std::uint32_t iterations;  // iterations 0 to iterations - 1 run
  std::string ends;          // what ends it, for the warnings
  const LoopReads& loop() const { return LoopReads::product(); }
};

std::string bytePast(std::uint64_t length, const FaultRule& r) {
  return std::to_string(length) + " bytes, and byte " + std::to_string(r.offset) + " is past them";
}

// Why a raw read rule never takes effect, or "" when it may.
std::string readNever(const FaultRule& r, const RunSpan& run) {
  const bool corrupt = r.action == Action::Corrupt;
  const std::uint64_t totalReads = run.loop().readsBefore(run.iterations);
  if (r.target.index >= totalReads) {
    return run.ends + " after " + std::to_string(totalReads) + " raw reads (0 to " + std::to_string(totalReads) +
           " - 1)";
  }
  if (!corrupt) return {};
  const std::uint32_t length = run.loop().length(*run.loop().placeOf(r.target.index));
  if (r.offset < length) return {};
  return "raw read " + std::to_string(r.target.index) + " transfers " + bytePast(length, r);
}

// Why an iteration's rule (all its reads, or one) never takes effect, or "" when it may.
std::string iterationNever(const FaultRule& r, const RunSpan& run) {
  const std::string it = "iteration " + std::to_string(r.target.index);
  if (r.target.index >= run.iterations) return run.ends + " before " + it;
  const Section& section = run.loop().section(static_cast<std::uint32_t>(r.target.index));
  const std::uint32_t chunks = section.chunks();
  const bool whole = r.target.kind == Kind::Iteration;
  if (chunks == 0) return it + " reads nothing (its section is 0 bytes)";
  if (!whole && r.target.chunk >= chunks) {
    return it + " makes " + std::to_string(chunks) + " raw reads (0 to " + std::to_string(chunks - 1) + ")";
  }
  if (r.action != Action::Corrupt) return {};
  const std::uint64_t length =
      whole ? std::uint64_t{section.size}
            : run.loop().length(ReadPlace{static_cast<std::uint32_t>(r.target.index), r.target.chunk});
  if (r.offset < length) return {};
  return (whole ? it + "'s section is " : it + "'s raw read " + std::to_string(r.target.chunk) + " transfers ") +
         bytePast(length, r);
}

// Why a rule on a range of disc bytes never takes effect, or "" when it may: the loop reads disc
// bytes kPatternBase to kPatternBase + kLoopOffsetMask + kLoopSizeMask - 1 at most.
std::string rangeNever(const FaultRule& r, const RunSpan& run) {
  if (run.iterations == 0) return run.ends + " before its first raw read";
  const std::uint64_t first = kPatternBase, last = kPatternBase + kLoopOffsetMask + kLoopSizeMask - 1;
  if (r.target.end < first || r.target.index > last) {
    return "the stress loop reads disc bytes " + hex(first) + " to " + hex(last) + " only";
  }
  if (r.action == Action::Corrupt && r.offset >= kLoopChunk) return "a raw read transfers at most 1024 bytes";
  return {};
}

// Why a drive rule never takes effect, or "" when it may.
std::string driveNever(const FaultRule& r, const RunSpan& run) {
  const bool corrupt = r.action == Action::Corrupt;
  switch (r.target.kind) {
    case Kind::Setup:
      return {};
    case Kind::DiscId:
      return corrupt && r.offset >= 32 ? "the disc-ID read transfers " + bytePast(32, r) : std::string();
    case Kind::AnyRead:
      if (run.iterations == 0) return run.ends + " before its first raw read";
      return corrupt && r.offset >= kLoopChunk ? std::string("a raw read transfers at most 1024 bytes") : std::string();
    case Kind::Read:
      return readNever(r, run);
    case Kind::Iteration:
    case Kind::IterationChunk:
      return iterationNever(r, run);
    case Kind::Disc:
      return rangeNever(r, run);
  }
  return {};
}

} // namespace

std::vector<std::string> unreachableRules(const FaultPlan& plan, std::optional<std::uint32_t> stopAfter) {
  // The stress loop ends after kLoopIterations whatever the stop.
  const RunSpan run{std::min(stopAfter.value_or(kLoopIterations), kLoopIterations),
                    stopAfter ? "--stop-after " + std::to_string(*stopAfter) + " ends the run" : "the stress loop ends"};
  std::vector<std::string> out;
  auto never = [&](const std::string& rule, const std::string& why) { out.push_back(rule + " never takes effect: " + why); };
  for (const FaultRule& r : plan.drive.rules) {
    if (const std::string why = driveNever(r, run); !why.empty()) never(describe(r), why);
    if (r.action == Action::Latency && r.value == 0) never(describe(r), "a latency of 0 changes nothing");
    if (r.action == Action::Shifted && r.value == 0) never(describe(r), "a shift of 0 changes nothing");
    if (r.action == Action::ShortTransfer && r.value >= kLoopChunk && r.target.kind != Kind::DiscId && r.target.kind != Kind::Setup) {
      never(describe(r), "a raw read transfers at most 1024 bytes");
    }
    if (r.action == Action::Slow && r.value == 1) never(describe(r), "a factor of 1 changes nothing");
    if (r.action == Action::Retry && (r.value == 0 || r.eachUs == 0)) never(describe(r), "it adds no time");
  }
  // The tool creates two queues and one timer per pause: the start delay, then one per iteration.
  for (const auto& [n, v] : plan.kernel.queueCreate) {
    if (n >= 2) {
      never(kernelRuleText(KernelRule::QueueCreate, n, v), "the tool creates two queues (0 replyQueue, 1 sleepQueue)");
    }
  }
  for (const unsigned n : plan.kernel.lostTimers) {
    if (n > run.iterations) {
      never(kernelRuleText(KernelRule::TimerLost, n, 0),
            run.ends + " after " + std::to_string(std::uint64_t{run.iterations} + 1) +
                " timers (0 the start delay, then one pause per iteration)");
    }
  }
  if (const std::optional<RandomMode>& m = plan.drive.random) {
    if (m->rate == 0) never(describe(*m), "its rate is 0");
    else if (run.iterations == 0) never(describe(*m), run.ends + " before its first raw read");
  }
  return out;
}

} // namespace sim
