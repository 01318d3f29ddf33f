// tools/process_pool.cpp - runs pieces of work in child processes, a few at once, each with a deadline.
#include "tools/process_pool.h"

#include <poll.h>
#include <sys/prctl.h> // PR_SET_PDEATHSIG
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal> // SIGKILL
#include <cstdio>  // fflush

#include "report/atomic_file.h" // writeAll

namespace tools {

namespace {

// The child's side: runs the work, sends its bytes, ends without running this process's exit code
// (its buffers and atexit handlers are the parent's).
[[noreturn]] void runChild(int fd, pid_t parent, const std::function<std::string()>& work) {
  // A child outlives no parent: one killed by a second stop signal takes its runs with it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
  // A parent gone or a pipe cut: the parent reads the cut-short bytes as a lost run.
  const std::string bytes = work();
  report::writeAll(fd, bytes.data(), bytes.size());
  ::close(fd);
  ::_exit(0);
}

} // namespace

ProcessPool::ProcessPool(unsigned jobs)
    : jobs_(jobs != 0 ? jobs : static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)))) {}

ProcessPool::~ProcessPool() { killAll(); }

bool ProcessPool::start(std::size_t tag, Clock::duration limit, const std::function<std::string()>& work) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    errno = error;
    return false;
  }
  if (pid == 0) {
    ::close(fds[0]);
    runChild(fds[1], parent, work);
  }
  ::close(fds[1]);
  Child& child = children_.emplace_back();
  child.tag = tag;
  child.pid = pid;
  child.fd = fds[0];
  child.started = Clock::now();
  child.deadline = child.started + limit;
  return true;
}

ProcessPool::Finished ProcessPool::reap(std::size_t i, bool kill) {
  Child& c = children_[i];
  if (kill) ::kill(c.pid, SIGKILL);
  ::close(c.fd);
  int status = 0;
  while (::waitpid(c.pid, &status, 0) < 0 && errno == EINTR) {
  }
  Finished f;
  f.tag = c.tag;
  f.end = kill ? End::Hung : WIFEXITED(status) && WEXITSTATUS(status) == 0 ? End::Normal : End::Abnormal;
  f.data = std::move(c.data);
  f.took = Clock::now() - c.started;
  children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
  return f;
}

ProcessPool::Wait ProcessPool::awaitOne(Finished& out, const std::function<bool()>& stopRequested) {
  for (;;) {
    if (stopRequested && stopRequested()) return Wait::Stopped;
    if (children_.empty()) return Wait::Failed;
    std::vector<pollfd> fds;
    Clock::time_point first = Clock::time_point::max();
    for (const Child& c : children_) {
      fds.push_back({c.fd, POLLIN, 0});
      first = std::min(first, c.deadline);
    }
    // A stop asked for between the check above and the poll is seen at the next check.
    const long long cap = stopRequested ? kStopPoll.count() : 60000;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count() + 1;
    if (::poll(fds.data(), fds.size(), static_cast<int>(std::clamp<long long>(left, 0, cap))) < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(children_[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        children_[i].data.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      out = reap(i, false);
      return Wait::Finished;
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < children_.size(); ++i) {
      if (now < children_[i].deadline) continue;
      out = reap(i, true);
      return Wait::Finished;
    }
  }
}

void ProcessPool::killAll() {
  while (!children_.empty()) reap(children_.size() - 1, true);
}

} // namespace tools
