// tools/process_pool.h - runs pieces of work in child processes, a few at once, each with a deadline:
// a child's result is the bytes its work returns, read through a pipe as they come.
#ifndef TOOLS_PROCESS_POOL_H
#define TOOLS_PROCESS_POOL_H

#include <sys/types.h> // pid_t

#include <chrono>
#include <cstddef> // size_t
#include <functional>
#include <string>
#include <vector>

namespace tools {

class ProcessPool {
 public:
  using Clock = std::chrono::steady_clock;

  // How a child's process ended: its work returned, it died or exited otherwise, or it was still
  // running at its deadline and was killed.
  enum class End { Normal, Abnormal, Hung };

  struct Finished {
    std::size_t tag = 0;  // as given to start()
    End end = End::Abnormal;
    std::string data;     // what the work returned (Normal), or the part of it read
    Clock::duration took{};
  };

  enum class Wait { Finished, Stopped, Failed };

  // At most `jobs` children at once (0: one per processor).
  explicit ProcessPool(unsigned jobs);
  // Kills and reaps every child still running.
  ~ProcessPool();
  ProcessPool(const ProcessPool&) = delete;
  ProcessPool& operator=(const ProcessPool&) = delete;

  bool full() const { return children_.size() >= jobs_; }
  bool empty() const { return children_.empty(); }

  // Runs `work` in a child process, a copy of this one as it is now (so the host build's tool starts
  // from its zero-filled static storage in every child). The child dies with this process. False
  // when no child could be started (errno says why).
  bool start(std::size_t tag, Clock::duration limit, const std::function<std::string()>& work);

  // Reads every running child's output as it comes (so none blocks on a full pipe) until one ends
  // or passes its deadline (then it is killed): Finished, with that child reaped. Stopped as soon as
  // `stopRequested` (if given) returns true, polled at least every kStopPoll; Failed when the
  // children can no longer be watched. The children go on running unless stopped and reaped by
  // killAll().
  Wait awaitOne(Finished& out, const std::function<bool()>& stopRequested = {});

  // Kills every child still running and reaps it; their results are dropped.
  void killAll();

  static constexpr std::chrono::milliseconds kStopPoll{250};

 private:
  struct Child {
    std::size_t tag = 0;
    pid_t pid = -1;
    int fd = -1;
    std::string data;
    Clock::time_point started, deadline;
  };

  // Ends child i (killed first when `kill`), takes it off the list and returns its result.
  Finished reap(std::size_t i, bool kill);

  unsigned jobs_;
  std::vector<Child> children_;
};

} // namespace tools

#endif // TOOLS_PROCESS_POOL_H
