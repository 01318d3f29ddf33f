// tools/fault_enumeration.cpp - every kernel call and drive command of a short run faulted in turn:
// one run per call and per fault that fits it, each classified as detected, harmless, silent or hung.
#include "tools/fault_enumeration.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal> // SIGKILL
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <type_traits>

#include "app/dvd_command.h" // command codes, statuses
#include "sim/kernel.h"
#include "sim/pattern.h"     // testDisc
#include "sys/varn.h"        // service numbers, open's refusal codes
#include "tools/console_watch.h"
#include "tools/run_outcome.h"

namespace tools {

const char* toString(Outcome outcome) {
  switch (outcome) {
    case Outcome::Detected: return "detected";
    case Outcome::Harmless: return "harmless";
    case Outcome::Silent: return "SILENT";
    case Outcome::Unexplained: return "UNEXPLAINED";
    case Outcome::Hung: return "HUNG";
  }
  return "?";
}

std::size_t Enumeration::wrong() const {
  return static_cast<std::size_t>(
      std::count_if(results.begin(), results.end(), [](const CaseResult& r) { return wrongClass(r.outcome); }));
}

namespace {

std::string stageOf(std::int64_t iteration) {
  return iteration < 0 ? std::string("set-up") : "iteration " + std::to_string(iteration);
}

// A kernel call the case needs the run to make for its fault to apply (the kernel's own rules).
struct NeededCall {
  int service = 0;
  std::uint64_t nth = 0;
};

struct Case {
  FaultCase fault;
  std::optional<NeededCall> needs;
};

// The reasons a fault may leave the run as it was.
constexpr const char* kPriorityIgnored =
    "start-up does not examine the result; the only thread runs whatever its priority";
constexpr const char* kPauseReceiveIgnored =
    "doSleep does not examine its receive: the pause ends early, nothing read or compared changes";
constexpr const char* kDestroyTimerIgnored = "the one-shot timer has fired already and the result is not examined";
constexpr const char* kSetupIgnored =
    "the set-up command's result is not examined, and the simulated drive reads without it";
constexpr const char* kDiscIdUnused = "nothing reads the disc ID after it arrives";

class CaseBuilder {
 public:
  explicit CaseBuilder(std::vector<Case>& out) : out_(out) {}

  void call(const sim::CallEvent& e, std::uint64_t nth, std::int32_t replyQueue, std::int32_t sleepQueue) {
    const std::string name = sim::serviceName(e.service) + " #" + std::to_string(nth);
    const std::string id = sim::serviceName(e.service) + "#" + std::to_string(nth);
    std::string where = stageOf(e.iteration);
    switch (e.service) {
      case varn::kSetThreadPriority:
        result(e, nth, name + " (start-up)", id, "failure status -1", -1, kPriorityIgnored);
        break;
      case varn::kCreateMessageQueue: {
        Case c = base(name + " (" + where + ")", id + ":refused", "refused (-1)");
        c.fault.plan.kernel.queueCreate[static_cast<unsigned>(nth)] = -1;
        c.needs = NeededCall{e.service, nth};
        out_.push_back(std::move(c));
        break;
      }
      case varn::kReceiveMessage: {
        const auto queue = static_cast<std::int32_t>(e.args[0]);
        const bool pause = queue == sleepQueue && queue != replyQueue;
        where = (pause ? "sleepQueue, " : queue == replyQueue ? "replyQueue, " : "") + where;
        result(e, nth, name + " (" + where + ")", id, "receive failure (-1)", sim::kErrFailed,
               pause ? kPauseReceiveIgnored : "");
        break;
      }
      case varn::kCreateTimer: {
        result(e, nth, name + " (" + where + ")", id, "refused (-1)", sim::kErrFailed, "");
        Case c = base(name + " (" + where + ")", id + ":lost", "lost timer (never fires)");
        c.fault.plan.kernel.lostTimers.insert(static_cast<unsigned>(nth));
        c.needs = NeededCall{e.service, nth};
        out_.push_back(std::move(c));
        break;
      }
      case varn::kDestroyTimer:
        result(e, nth, name + " (" + where + ")", id, "failure status -1", sim::kErrFailed, kDestroyTimerIgnored);
        break;
      case varn::kOpen:
        for (const std::int32_t code : {varn::kErrNoSuchPath, varn::kErrConnectionLimit, varn::kErrPermission, -7}) {
          Case c = base(name + " (" + where + ")", id + ":" + std::to_string(code),
                        "refused (" + std::to_string(code) + ")");
          c.fault.plan.kernel.openRefuse = code;
          c.needs = NeededCall{e.service, nth};
          out_.push_back(std::move(c));
        }
        break;
      case varn::kIoctl:
        result(e, nth, name + " (set-up command)", id, "failure status -1", sim::kErrFailed, kSetupIgnored);
        break;
      case varn::kIoctlAsync:
        result(e, nth, name + " (" + where + ")", id, "refused (-1)", sim::kErrFailed, "");
        break;
      case varn::kDestroyThread:
        result(e, nth, name + " (" + where + ")", id, "returns (0)", 0, "");
        break;
      default:
        result(e, nth, name + " (" + where + ")", id, "failure status -1", sim::kErrFailed, "");
        break;
    }
  }

  void command(const sim::DriveEvent& e) {
    using Kind = sim::FaultTarget::Kind;
    sim::FaultTarget target;
    std::string name, id;
    bool read = false;
    if (e.command.command == dvd::DI_CMD_SETUP) {
      target.kind = Kind::Setup;
      name = "set-up command";
      id = "setup";
    } else if (e.command.command == dvd::DI_CMD_READ_DISK_ID) {
      target.kind = Kind::DiscId;
      name = "disc-ID read";
      id = "disc-id";
    } else if (e.command.command == dvd::DI_CMD_RAW_READ) {
      target.kind = Kind::Read;
      target.index = e.command.index;
      name = "raw read #" + std::to_string(e.command.index) + " (" + stageOf(e.command.iteration) + ", chunk " +
             std::to_string(e.command.chunk) + ")";
      id = "read#" + std::to_string(e.command.index);
      read = true;
    } else {
      return;
    }
    using Action = sim::FaultRule::Action;
    const bool discId = target.kind == Kind::DiscId;
    const bool async = e.async;
    // The faults that fit the command: a status for any; a lost completion and a failed receive for
    // one that completes asynchronously; a corrupted byte for one that transfers data.
    struct Fault {
      Action action;
      std::uint32_t value;
      const char* words;
      const char* idWord;
      bool needsCompletion, needsData;
    };
    const Fault faults[] = {
        {Action::Status, dvd::DI_STATUS_ERROR, "status 2 (error)", "status=2", false, false},
        {Action::Status, dvd::DI_STATUS_TIMEOUT, "status 16 (timeout)", "status=16", true, false},
        {Action::Status, 3, "status 3 (unknown)", "status=3", true, false},
        {Action::Lost, 0, "lost completion", "lost", true, false},
        {Action::ReceiveFail, 0, "receive failure", "recv-fail", true, false},
        {Action::Corrupt, 0, "corrupted byte 0 (inverted)", "corrupt=0", false, true},
    };
    for (const Fault& f : faults) {
      if (f.needsCompletion && !async) continue;
      if (f.needsData && !(read || discId)) continue;
      sim::FaultRule rule;
      rule.target = target;
      rule.action = f.action;
      rule.value = f.value;
      rule.offset = 0;
      rule.mask = 0xFF;
      Case c = base(name, id + ":" + f.idWord, f.words);
      c.fault.plan.drive.rules.push_back(rule);
      // A read whose status fails transfers nothing and one corrupted delivers a changed byte: the
      // section compared is not the pattern any more.
      c.fault.changesData = read && (f.action == Action::Status || f.action == Action::Corrupt);
      if (target.kind == Kind::Setup) c.fault.harmlessBecause = kSetupIgnored;
      if (discId && f.action == Action::Corrupt) c.fault.harmlessBecause = kDiscIdUnused;
      out_.push_back(std::move(c));
    }
  }

 private:
  static Case base(const std::string& call, const std::string& id, const std::string& fault) {
    Case c;
    c.fault.call = call;
    c.fault.id = id;
    c.fault.fault = fault;
    return c;
  }
  void result(const sim::CallEvent& e, std::uint64_t nth, const std::string& call, const std::string& id,
              const std::string& fault, std::int32_t value, const char* harmless) {
    Case c = base(call, id + ":" + std::to_string(value), fault);
    c.fault.callFault = sim::CallFault{e.service, nth, value};
    c.fault.harmlessBecause = harmless;
    out_.push_back(std::move(c));
  }

  std::vector<Case>& out_;
};

std::vector<Case> buildCases(const std::vector<sim::CallEvent>& calls, const std::vector<sim::DriveEvent>& commands,
                             unsigned sampleEvery) {
  std::vector<Case> out;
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
    if ((e.service == varn::kIoctl || e.service == varn::kIoctlAsync) && next < commands.size()) {
      const sim::DriveEvent& d = commands[next++];
      if (sampled(d.command.iteration)) builder.command(d);
    }
  }
  for (; next < commands.size(); ++next) builder.command(commands[next]);
  return out;
}

// The console lines of the tool's failure reports.
bool isReport(const std::string& line) {
  for (const char* mark : {"ERROR", "Error", "error", "FAILED", "failed", "differ", "Can't"}) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// One observed run: the case's fault applied (or none), everything seen on the way.
struct Observation {
  Observed observed;
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
};

class Collector final : public sim::RunObserver {
 public:
  void call(const sim::CallEvent& e) override { calls.push_back(e); }
  void driveCommand(const sim::DriveEvent& e) override { commands.push_back(e); }
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
};

bool observe(const EnumerationSpec& spec, const Case* c, Observation& out, std::string& error) {
  std::unique_ptr<sim::ImageRunner> image;
  if (!spec.image.empty()) {
    image = spec.loadImage(spec.image, error);
    if (!image) return false;
  }
  Collector collector;
  sim::RunSpec run;
  run.stopAfter = spec.stopAfter;
  if (c != nullptr) {
    run.plan = c->fault.plan;
    if (c->fault.callFault) run.callFaults.push_back(*c->fault.callFault);
  }
  run.keepConsole = true;
  run.observers.push_back(&collector);
  run.image = image.get();
  run.entry = spec.entry;
  sim::Run simRun(std::move(run));
  const sim::RunResult result = simRun.run();

  ConsoleWatch watch([](const std::string&) {});
  const std::string& text = simRun.console().text();
  watch(text);
  out.observed.text = text;
  out.observed.status = exitStatus(result.end, watch.verdict());
  out.observed.end = endReport(simRun.kernel(), watch.verdict());
  if (c != nullptr) {
    bool applied = false;
    if (c->fault.callFault) {
      for (const sim::CallEvent& e : collector.calls) applied = applied || e.faulted;
    } else if (c->needs) {
      std::uint64_t made = 0;
      for (const sim::CallEvent& e : collector.calls) made += e.service == c->needs->service ? 1 : 0;
      applied = made > c->needs->nth;
    } else {
      for (const sim::DriveEvent& e : collector.commands) applied = applied || e.command.faults > 0;
    }
    out.observed.applied = applied;
  }
  // A stopped run ends at the call that begins iteration N (its first raw read, which the drive never
  // serves, or its pause's timer): no part of the iterations the run covers, so no case of its own.
  if (c == nullptr && result.end == sim::RunEnd::Stopped && !collector.calls.empty() &&
      collector.calls.back().iteration >= static_cast<std::int64_t>(spec.stopAfter)) {
    collector.calls.pop_back();
  }
  out.calls = std::move(collector.calls);
  out.commands = std::move(collector.commands);
  return true;
}

// Plain bytes through a pipe: the results of a child process.
void putBytes(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }
template <typename T>
void put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  putBytes(out, &value, sizeof value);
}
void putString(std::string& out, const std::string& s) {
  put(out, static_cast<std::uint64_t>(s.size()));
  out += s;
}
class Reader {
 public:
  explicit Reader(const std::string& data) : data_(data) {}
  template <typename T>
  bool get(T& value) {
    if (data_.size() - at_ < sizeof value) return false;
    std::memcpy(&value, data_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool getString(std::string& s) {
    std::uint64_t n = 0;
    if (!get(n) || data_.size() - at_ < n) return false;
    s.assign(data_, at_, n);
    at_ += n;
    return true;
  }

 private:
  const std::string& data_;
  std::size_t at_ = 0;
};

void writeAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string encodeObserved(const Observed& o) {
  std::string out;
  put(out, std::uint8_t{1});
  putString(out, o.text);
  put(out, o.status);
  putString(out, o.end);
  put(out, static_cast<std::uint8_t>(o.applied ? 1 : 0));
  return out;
}
bool decodeObserved(Reader& in, Observed& o) {
  std::uint8_t ok = 0, applied = 0;
  if (!in.get(ok) || ok != 1) return false;
  if (!in.getString(o.text) || !in.get(o.status) || !in.getString(o.end) || !in.get(applied)) return false;
  o.applied = applied != 0;
  return true;
}

// Runs `work` in a child process, whose static storage (the host build's tool) is the parent's as
// it was before any run: each run starts from the tool's zero-filled statics. The child's bytes
// come back through a pipe; a child still running at its deadline is killed.
using Clock = std::chrono::steady_clock;

struct Child {
  pid_t pid = -1;
  int fd = -1;
  std::string data;
  Clock::time_point started;
  Clock::time_point deadline;
};

// How a child's process ended.
enum class ChildEnd { Normal, Abnormal, Hung };

template <typename Work>
std::optional<Child> startChild(Clock::duration limit, Work work) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(fds[0]);
    writeAll(fds[1], work());
    ::close(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  Child child;
  child.pid = pid;
  child.fd = fds[0];
  child.started = Clock::now();
  child.deadline = child.started + limit;
  return child;
}

void reap(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Reads every running child's output as it comes (so none blocks on a full pipe) until one ends or
// passes its deadline (then it is killed). Returns the index of that child, its process reaped.
std::optional<std::size_t> awaitOne(std::vector<Child>& running, ChildEnd& end) {
  for (;;) {
    std::vector<pollfd> fds;
    Clock::time_point first = Clock::time_point::max();
    for (const Child& c : running) {
      fds.push_back({c.fd, POLLIN, 0});
      first = std::min(first, c.deadline);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    const int timeout = static_cast<int>(std::clamp<long long>(left, 0, 60000));
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    for (std::size_t i = 0; i < running.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(running[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        running[i].data.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      ::close(running[i].fd);
      int status = 0;
      reap(running[i].pid, status);
      end = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ChildEnd::Normal : ChildEnd::Abnormal;
      return i;
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < running.size(); ++i) {
      if (now < running[i].deadline) continue;
      ::kill(running[i].pid, SIGKILL);
      ::close(running[i].fd);
      int status = 0;
      reap(running[i].pid, status);
      end = ChildEnd::Hung;
      return i;
    }
  }
}

// A time limit in words: "60 s", "73.5 s".
std::string secondsText(Clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  char text[48];
  std::snprintf(text, sizeof text, seconds == static_cast<double>(static_cast<std::int64_t>(seconds)) ? "%.0f s" : "%.1f s",
                seconds);
  return text;
}

std::string rerunCommand(const EnumerationSpec& spec, const FaultCase& c) {
  std::string command = spec.program;
  if (!spec.image.empty()) command += " --target " + spec.image;
  command += " --stop-after " + std::to_string(spec.stopAfter);
  if (c.callFault) return command + " --enumerate-faults=" + c.id;
  std::string rules = sim::describe(c.plan);
  while (!rules.empty() && rules.back() == '\n') rules.pop_back();
  std::replace(rules.begin(), rules.end(), '\n', ',');
  return command + " --fault " + rules;
}

} // namespace

std::vector<FaultCase> casesOf(const std::vector<sim::CallEvent>& calls, const std::vector<sim::DriveEvent>& commands,
                               unsigned sampleEvery) {
  std::vector<FaultCase> out;
  for (Case& c : buildCases(calls, commands, sampleEvery)) out.push_back(std::move(c.fault));
  return out;
}

CaseResult classify(const FaultCase& fault, const Observed& untouched, const Observed& faulted) {
  CaseResult r;
  r.fault = fault;
  if (!faulted.applied) {
    r.outcome = Outcome::Unexplained;
    r.how = "the fault never applied: the run no longer makes this call";
    return r;
  }
  // A run that now passes although what it compared or printed changed has called a fault a success:
  // the worst of the silent runs, whatever lines it printed on the way.
  const bool changed = fault.changesData || faulted.text != untouched.text;
  if (faulted.status != untouched.status && faulted.status == kExitPassed && changed) {
    r.outcome = Outcome::Silent;
    r.how = std::string("the run passed (exit 0, was ") + std::to_string(untouched.status) + ") although " +
            (fault.changesData ? "the section's bytes changed" : "its transcript changed");
    return r;
  }
  if (faulted.status != untouched.status) {
    r.outcome = Outcome::Detected;
    r.how = "exit " + std::to_string(faulted.status) + (faulted.end.empty() ? "" : ", " + faulted.end);
    const std::vector<std::string> lines = linesOf(faulted.text);
    const std::vector<std::string> before = linesOf(untouched.text);
    const std::set<std::string> known(before.begin(), before.end());
    for (const std::string& line : lines) {
      if (known.count(line) == 0 && isReport(line)) {
        r.how += ", " + quoted(line);
        break;
      }
    }
    return r;
  }
  const std::vector<std::string> before = linesOf(untouched.text);
  const std::set<std::string> known(before.begin(), before.end());
  for (const std::string& line : linesOf(faulted.text)) {
    if (known.count(line) == 0 && isReport(line)) {
      r.outcome = Outcome::Detected;
      r.how = "reported: " + quoted(line);
      return r;
    }
  }
  if (fault.changesData) {
    r.outcome = Outcome::Silent;
    r.how = "the section's bytes changed and the run reported nothing";
    return r;
  }
  if (faulted.text != untouched.text) {
    const std::vector<std::string> lines = linesOf(faulted.text);
    std::size_t k = 0;
    while (k < lines.size() && k < before.size() && lines[k] == before[k]) ++k;
    r.outcome = Outcome::Silent;
    r.how = "the transcript changed unreported at line " + std::to_string(k + 1) +
            (k < lines.size() ? ": " + quoted(lines[k]) : ": it ends early");
    return r;
  }
  if (fault.harmlessBecause.empty()) {
    r.outcome = Outcome::Unexplained;
    r.how = "transcript and status unchanged, for no known reason";
    return r;
  }
  r.outcome = Outcome::Harmless;
  r.how = fault.harmlessBecause;
  return r;
}

Enumeration enumerateFaults(const EnumerationSpec& spec) {
  Enumeration result;
  // Every run reads the built-in test disc: generated once here, every child shares its pages.
  sim::testDisc();
  // The untouched run, in a child like every other run.
  const Clock::duration untouchedLimit = spec.timeLimit * (static_cast<std::int64_t>(spec.stopAfter) + 1);
  std::optional<Child> first = startChild(untouchedLimit, [&] {
    Observation o;
    std::string error;
    std::string out;
    if (!observe(spec, nullptr, o, error)) {
      put(out, std::uint8_t{0});
      putString(out, error);
      return out;
    }
    out = encodeObserved(o.observed);
    put(out, static_cast<std::uint64_t>(o.calls.size()));
    for (const sim::CallEvent& e : o.calls) put(out, e);
    put(out, static_cast<std::uint64_t>(o.commands.size()));
    for (const sim::DriveEvent& e : o.commands) put(out, e);
    return out;
  });
  if (!first) {
    result.error = std::string("cannot start a run: ") + std::strerror(errno);
    return result;
  }
  std::vector<Child> running{*first};
  ChildEnd end = ChildEnd::Abnormal;
  if (!awaitOne(running, end) || end != ChildEnd::Normal) {
    result.error = end == ChildEnd::Hung ? "the untouched run did not end within " + secondsText(untouchedLimit)
                                         : std::string("the untouched run did not end normally");
    return result;
  }
  // A faulted run may take ten times as long as the untouched one before it counts as hung.
  const Clock::duration caseLimit =
      std::max<Clock::duration>(spec.timeLimit, 10 * (Clock::now() - running[0].started));
  std::vector<sim::CallEvent> calls;
  std::vector<sim::DriveEvent> commands;
  {
    Reader in(running[0].data);
    std::uint8_t ok = 0;
    Reader peek(running[0].data);
    if (peek.get(ok) && ok == 0) {
      std::string error;
      peek.getString(error);
      result.error = error;
      return result;
    }
    std::uint64_t n = 0;
    if (!decodeObserved(in, result.untouched) || !in.get(n)) {
      result.error = "the untouched run's report was cut short";
      return result;
    }
    calls.resize(n);
    for (auto& e : calls) in.get(e);
    if (!in.get(n)) {
      result.error = "the untouched run's report was cut short";
      return result;
    }
    commands.resize(n);
    for (auto& e : commands) in.get(e);
  }
  result.calls = calls.size();
  result.commands = commands.size();

  std::vector<Case> cases = buildCases(calls, commands, spec.only.empty() ? spec.sampleEvery : 1);
  if (!spec.only.empty()) {
    const auto it = std::find_if(cases.begin(), cases.end(), [&](const Case& c) { return c.fault.id == spec.only; });
    if (it == cases.end()) {
      result.error = "no fault case " + quoted(spec.only) + " in a run of " + std::to_string(spec.stopAfter) +
                     " iterations";
      return result;
    }
    cases = {*it};
  }

  const unsigned jobs = spec.jobs != 0 ? spec.jobs : std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
  result.results.resize(cases.size());
  std::vector<std::size_t> caseOf;  // running child -> case
  running.clear();
  std::size_t next = 0, done = 0;
  while (done < cases.size()) {
    while (next < cases.size() && running.size() < jobs) {
      const Case& c = cases[next];
      std::optional<Child> child = startChild(caseLimit, [&] {
        Observation o;
        std::string error;
        if (!observe(spec, &c, o, error)) {
          std::string out;
          put(out, std::uint8_t{0});
          putString(out, error);
          return out;
        }
        return encodeObserved(o.observed);
      });
      if (!child) {
        result.error = std::string("cannot start a run: ") + std::strerror(errno);
        break;
      }
      running.push_back(*child);
      caseOf.push_back(next);
      ++next;
    }
    if (running.empty()) break;
    const std::optional<std::size_t> finished = awaitOne(running, end);
    if (!finished) {
      result.error = "lost track of the runs";
      break;
    }
    const std::size_t k = caseOf[*finished];
    Observed observed;
    Reader in(running[*finished].data);
    CaseResult& r = result.results[k];
    if (end == ChildEnd::Normal && decodeObserved(in, observed)) {
      r = classify(cases[k].fault, result.untouched, observed);
      r.observed = std::move(observed);
    } else if (end == ChildEnd::Hung) {
      r.fault = cases[k].fault;
      r.outcome = Outcome::Hung;
      r.how = "no end within " + secondsText(caseLimit) + ": killed";
    } else {
      r.fault = cases[k].fault;
      r.outcome = Outcome::Unexplained;
      r.how = "the run itself failed (its process ended abnormally)";
    }
    r.rerun = rerunCommand(spec, cases[k].fault);
    running.erase(running.begin() + static_cast<std::ptrdiff_t>(*finished));
    caseOf.erase(caseOf.begin() + static_cast<std::ptrdiff_t>(*finished));
    ++done;
  }
  return result;
}

std::string formatTable(const std::vector<CaseResult>& results) {
  std::size_t callWidth = 4, faultWidth = 5, outcomeWidth = 7;
  std::vector<std::string> outcomes;
  for (const CaseResult& r : results) {
    outcomes.push_back(std::string(toString(r.outcome)) + ": " + r.how);
    callWidth = std::max(callWidth, r.fault.call.size());
    faultWidth = std::max(faultWidth, r.fault.fault.size());
    outcomeWidth = std::max(outcomeWidth, outcomes.back().size());
  }
  const auto pad = [](const std::string& s, std::size_t width) { return s + std::string(width - s.size(), ' '); };
  std::string out = pad("call", callWidth) + " | " + pad("fault", faultWidth) + " | " + pad("outcome", outcomeWidth) +
                    " | re-run\n";
  for (std::size_t i = 0; i < results.size(); ++i) {
    const CaseResult& r = results[i];
    out += pad(r.fault.call, callWidth) + " | " + pad(r.fault.fault, faultWidth) + " | " + pad(outcomes[i], outcomeWidth) +
           " | " + r.rerun + "\n";
  }
  return out;
}

std::string summaryLine(const Enumeration& e) {
  std::map<Outcome, std::size_t> counts;
  for (const CaseResult& r : e.results) ++counts[r.outcome];
  return std::to_string(e.results.size()) + " faulted runs over " + std::to_string(e.calls) + " kernel calls and " +
         std::to_string(e.commands) + " drive commands: " + std::to_string(counts[Outcome::Detected]) + " detected, " +
         std::to_string(counts[Outcome::Harmless]) + " harmless, " + std::to_string(counts[Outcome::Silent]) +
         " silent, " + std::to_string(counts[Outcome::Unexplained]) + " unexplained, " +
         std::to_string(counts[Outcome::Hung]) + " hung";
}

int runEnumeration(const EnumerationSpec& spec) {
  const Enumeration e = enumerateFaults(spec);
  if (!e.error.empty()) {
    std::fprintf(stderr, "varn-sim: fault enumeration: %s\n", e.error.c_str());
    return kExitUsage;
  }
  // One case alone: its console text first, as a run with that fault prints it.
  // (The tool's text may end without a line end, "Read Disk ID FAILED - exiting!!!": the table still
  // starts on a line of its own.)
  if (!spec.only.empty() && !e.results.empty()) {
    const std::string& text = e.results.front().observed.text;
    std::fputs(text.c_str(), stdout);
    if (!text.empty() && text.back() != '\n') std::fputc('\n', stdout);
  }
  std::fputs(formatTable(e.results).c_str(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "varn-sim: %s\n", summaryLine(e).c_str());
  return e.wrong() == 0 ? kExitPassed : kExitFailed;
}

} // namespace tools
