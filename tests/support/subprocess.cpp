// tests/support/subprocess.cpp - runs a program and collects its exit status and both output streams.
#include "tests/support/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h> // openpty
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <thread>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

void closeBoth(int fds[2]) {
  ::close(fds[0]);
  ::close(fds[1]);
}

// Milliseconds left until `deadline` (at least 0), or -1 (wait forever) without one.
int msLeft(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

Result run(const std::vector<std::string>& argv, const RunOptions& options) {
  Result result;
  if (argv.empty()) return result;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0) return result;
  // With a terminal, errPipe[0] is its master side and errPipe[1] the program's side.
  const int errMade = options.stderrTerminal ? ::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr)
                                             : ::pipe(errPipe);
  if (errMade != 0) {
    closeBoth(outPipe);
    return result;
  }
  // Built before the fork: the child only calls what is safe between fork and exec.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(outPipe[1], 1) < 0 || ::dup2(errPipe[1], 2) < 0) ::_exit(127);
    ::close(null);
    closeBoth(outPipe);
    closeBoth(errPipe);
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    return result;
  }

  std::optional<Clock::time_point> deadline;
  if (options.timeLimitSeconds) {
    deadline = Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*options.timeLimitSeconds));
  }
  auto stop = [&] {
    // Killing the program closes its ends of the streams; what was read so far is kept.
    ::kill(pid, SIGKILL);
    result.timedOut = true;
  };
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int openStreams = 2;
  while (openStreams > 0) {
    const int wait = msLeft(deadline);
    if (wait == 0) {
      stop();
      break;
    }
    if (::poll(fds, 2, wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        const std::string& watched = options.signalOnErr ? result.err : result.out;
        if (options.signal && !result.signalSent && sinks[i] == &watched &&
            watched.find(options.signalWhen) != std::string::npos) {
          ::kill(pid, *options.signal);
          result.signalSent = true;
        }
      } else if (n == 0 || errno != EINTR) {
        // End of file on a pipe; EIO on a terminal whose program side is closed.
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --openStreams;
      }
    }
  }
  for (pollfd& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }

  // A program that closed both streams may still be running: the time limit holds until it ends.
  int status = 0;
  for (;;) {
    const pid_t ended = ::waitpid(pid, &status, deadline && !result.timedOut ? WNOHANG : 0);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return result;
    if (ended == 0) {
      if (msLeft(deadline) == 0) stop();
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string takeSummary(std::string& err) {
  // The last line, "\n" or a terminal's "\r\n" after it.
  std::size_t end = err.size();
  if (end == 0 || err[end - 1] != '\n') return {};
  --end;
  if (end > 0 && err[end - 1] == '\r') --end;
  const std::size_t previous = err.rfind('\n', end == 0 ? 0 : end - 1);
  std::size_t start = previous == std::string::npos || end == 0 ? 0 : previous + 1;
  // A progress line cleared on a terminal leaves "\r   \r" in front of it.
  const std::size_t cr = err.rfind('\r', end == 0 ? 0 : end - 1);
  if (cr != std::string::npos && cr + 1 > start && cr < end) start = cr + 1;
  const std::string line = err.substr(start, end - start);
  if (line.rfind("varn-sim: ", 0) != 0 || line.find(", virtual time ") == std::string::npos ||
      line.find(", wall time ") == std::string::npos) {
    return {};
  }
  err.erase(start);
  return line;
}

std::string takeFiredCounts(std::string& err) {
  const std::string prefix = "varn-sim: fault rules fired: ";
  if (err.empty() || err.back() != '\n') return {};
  const std::size_t previous = err.size() < 2 ? std::string::npos : err.rfind('\n', err.size() - 2);
  const std::size_t start = previous == std::string::npos ? 0 : previous + 1;
  if (err.compare(start, prefix.size(), prefix) != 0) return {};
  std::string line = err.substr(start, err.size() - 1 - start);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  err.erase(start);
  return line;
}

std::string shellLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& word : argv) {
    if (!line.empty()) line += ' ';
    bool plain = !word.empty();
    for (const char c : word) {
      const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("_-+=:,./@%").find(c) != std::string_view::npos;
      plain = plain && safe;
    }
    if (plain) {
      line += word;
      continue;
    }
    line += '\'';
    for (const char c : word) {
      if (c == '\'') line += "'\\''";
      else line += c;
    }
    line += '\'';
  }
  return line;
}

} // namespace test_support
