// tools/fault_cases.cpp - the fault enumeration's cases: the faults that fit each kernel call and
// drive command of an observed run.
#include "tools/fault_cases.h"

#include <map>

#include "app/dvd_command.h" // command codes, statuses
#include "sim/kernel.h"      // serviceName, kErrFailed
#include "sim/services.h"    // isDeviceControl
#include "sys/varn.h"        // service numbers, open's refusal codes

namespace tools {

namespace {

std::string stageOf(std::int64_t iteration) {
  return iteration < 0 ? std::string("set-up") : "iteration " + std::to_string(iteration);
}

// The reasons a fault may leave the run as it was.
constexpr const char* kPriorityIgnored =
    "start-up does not examine the result; the only thread runs whatever its priority";
constexpr const char* kPauseReceiveIgnored =
    "doSleep does not examine its receive: the pause ends early, nothing read or compared changes";
constexpr const char* kDestroyTimerIgnored = "the one-shot timer has fired already and the result is not examined";
constexpr const char* kSetupIgnored =
    "the set-up command's result is not examined, and the simulated drive reads without it";
constexpr const char* kDiscIdUnused = "nothing reads the disc ID after it arrives";

using Action = sim::FaultRule::Action;

// The faults a drive command may take: a status for any; a lost completion and a failed receive for
// one that completes asynchronously; a corrupted byte for one that transfers data.
struct CommandFault {
  Action action;
  std::uint32_t value;
  const char* words;
  const char* idWord;
  bool needsCompletion, needsData;
};
constexpr CommandFault kCommandFaults[] = {
    {Action::Status, dvd::DI_STATUS_ERROR, "status 2 (error)", "status=2", false, false},
    {Action::Status, dvd::DI_STATUS_TIMEOUT, "status 16 (timeout)", "status=16", true, false},
    {Action::Status, 3, "status 3 (unknown)", "status=3", true, false},
    {Action::Lost, 0, "lost completion", "lost", true, false},
    {Action::ReceiveFail, 0, "receive failure", "recv-fail", true, false},
    {Action::Corrupt, 0, "corrupted byte 0 (inverted)", "corrupt=0", false, true},
};

// A drive command as a fault rule names it, with its words for the table and its id.
struct CommandTarget {
  sim::FaultTarget target;
  std::string name, id;
};

std::optional<CommandTarget> targetOf(const sim::CommandTrace& command) {
  using Kind = sim::FaultTarget::Kind;
  CommandTarget t;
  if (command.command == dvd::DI_CMD_SETUP) {
    t.target.kind = Kind::Setup;
    t.name = "set-up command";
    t.id = "setup";
  } else if (command.command == dvd::DI_CMD_READ_DISK_ID) {
    t.target.kind = Kind::DiscId;
    t.name = "disc-ID read";
    t.id = "disc-id";
  } else if (command.command == dvd::DI_CMD_RAW_READ) {
    t.target.kind = Kind::Read;
    t.target.index = command.index;
    t.name = "raw read #" + std::to_string(command.index) + " (" + stageOf(command.iteration) + ", chunk " +
             std::to_string(command.chunk) + ")";
    t.id = "read#" + std::to_string(command.index);
  } else {
    return std::nullopt;
  }
  return t;
}

class CaseBuilder {
 public:
  explicit CaseBuilder(std::vector<FaultCase>& out) : out_(out) {}

  void call(const sim::CallEvent& e, std::uint64_t nth, std::int32_t replyQueue, std::int32_t sleepQueue) {
    const std::string name = sim::serviceName(e.service) + " #" + std::to_string(nth);
    const std::string id = sim::serviceName(e.service) + "#" + std::to_string(nth);
    const std::string call = name + " (" + stageOf(e.iteration) + ")";
    // Every service of the list has its faults here: a service added to sys/varn_services.h without
    // its case is named by the compiler (-Wswitch, no default).
    switch (static_cast<varn::Service>(e.service)) {
      case varn::kSetThreadPriority:
        result(e, nth, name + " (start-up)", id, "failure status -1", -1, kPriorityIgnored);
        break;
      case varn::kCreateMessageQueue: {
        FaultCase& c = needing(e, nth, call, id + ":refused", "refused (-1)");
        c.plan.kernel.queueCreate[static_cast<unsigned>(nth)] = -1;
        break;
      }
      case varn::kReceiveMessage: {
        const auto queue = static_cast<std::int32_t>(e.args[0]);
        const bool pause = queue == sleepQueue && queue != replyQueue;
        const std::string where =
            (pause ? "sleepQueue, " : queue == replyQueue ? "replyQueue, " : "") + stageOf(e.iteration);
        result(e, nth, name + " (" + where + ")", id, "receive failure (-1)", sim::kErrFailed,
               pause ? kPauseReceiveIgnored : "");
        break;
      }
      case varn::kCreateTimer:
        result(e, nth, call, id, "refused (-1)", sim::kErrFailed, "");
        needing(e, nth, call, id + ":lost", "lost timer (never fires)").plan.kernel.lostTimers.insert(
            static_cast<unsigned>(nth));
        break;
      case varn::kDestroyTimer:
        result(e, nth, call, id, "failure status -1", sim::kErrFailed, kDestroyTimerIgnored);
        break;
      case varn::kOpen:
        for (const std::int32_t code : {varn::kErrNoSuchPath, varn::kErrConnectionLimit, varn::kErrPermission, -7}) {
          needing(e, nth, call, id + ":" + std::to_string(code), "refused (" + std::to_string(code) + ")")
              .plan.kernel.openRefuse = code;
        }
        break;
      case varn::kIoctl:
        result(e, nth, name + " (set-up command)", id, "failure status -1", sim::kErrFailed, kSetupIgnored);
        break;
      case varn::kIoctlAsync:
        result(e, nth, call, id, "refused (-1)", sim::kErrFailed, "");
        break;
      case varn::kDestroyThread:
        result(e, nth, call, id, "returns (0)", 0, "");
        break;
    }
  }

  void command(const sim::DriveEvent& e) {
    const std::optional<CommandTarget> t = targetOf(e.command);
    if (!t) return;
    const bool read = t->target.kind == sim::FaultTarget::Kind::Read;
    const bool discId = t->target.kind == sim::FaultTarget::Kind::DiscId;
    for (const CommandFault& f : kCommandFaults) {
      if (f.needsCompletion && !e.async) continue;
      if (f.needsData && !(read || discId)) continue;
      sim::FaultRule rule;
      rule.target = t->target;
      rule.action = f.action;
      rule.value = f.value;
      rule.offset = 0;
      rule.mask = 0xFF;
      FaultCase& c = add(t->name, t->id + ":" + f.idWord, f.words);
      c.plan.drive.rules.push_back(rule);
      // A read whose status fails transfers nothing and one corrupted delivers a changed byte: the
      // section compared is not the pattern any more.
      c.changesData = read && (f.action == Action::Status || f.action == Action::Corrupt);
      if (t->target.kind == sim::FaultTarget::Kind::Setup) c.harmlessBecause = kSetupIgnored;
      if (discId && f.action == Action::Corrupt) c.harmlessBecause = kDiscIdUnused;
    }
  }

 private:
  FaultCase& add(const std::string& call, const std::string& id, const std::string& fault) {
    FaultCase& c = out_.emplace_back();
    c.call = call;
    c.id = id;
    c.fault = fault;
    return c;
  }
  // A case of the kernel's own rules, which apply once the run makes the call.
  FaultCase& needing(const sim::CallEvent& e, std::uint64_t nth, const std::string& call, const std::string& id,
                     const std::string& fault) {
    FaultCase& c = add(call, id, fault);
    c.needs = NeededCall{e.service, nth};
    return c;
  }
  // A case whose call returns `value` and does nothing else.
  void result(const sim::CallEvent& e, std::uint64_t nth, const std::string& call, const std::string& id,
              const std::string& fault, std::int32_t value, const char* harmless) {
    FaultCase& c = add(call, id + ":" + std::to_string(value), fault);
    c.callFault = sim::CallFault{e.service, nth, value};
    c.harmlessBecause = harmless;
  }

  std::vector<FaultCase>& out_;
};

} // namespace

std::vector<FaultCase> casesOf(const std::vector<sim::CallEvent>& calls, const std::vector<sim::DriveEvent>& commands,
                               unsigned sampleEvery) {
  std::vector<FaultCase> out;
  CaseBuilder builder(out);
  std::map<int, std::uint64_t> counts;
  std::int32_t queues[2] = {-1, -1};
  std::size_t queuesSeen = 0;
  std::uint64_t loopEvents = 0;
  const auto sampled = [&](std::int64_t iteration) {
    if (iteration < 0 || sampleEvery <= 1) return true;
    return loopEvents++ % sampleEvery == 0;
  };
  // Calls and commands interleave in the run; the cases follow the calls, each command after the
  // call that carried it (the drive serves a command inside its call).
  std::size_t next = 0;
  for (const sim::CallEvent& e : calls) {
    const std::uint64_t nth = counts[e.service]++;
    if (e.service == varn::kCreateMessageQueue && queuesSeen < 2) queues[queuesSeen++] = e.result;
    if (sampled(e.iteration)) builder.call(e, nth, queues[0], queues[1]);
    if (sim::isDeviceControl(e.service) && next < commands.size()) {
      const sim::DriveEvent& d = commands[next++];
      if (sampled(d.command.iteration)) builder.command(d);
    }
  }
  for (; next < commands.size(); ++next) builder.command(commands[next]);
  return out;
}

} // namespace tools
