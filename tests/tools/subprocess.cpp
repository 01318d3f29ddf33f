// tests/tools/subprocess.cpp - runs a program and collects its exit status and both output streams.
#include "tests/tools/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h> // openpty
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tools_test {

// Forks a child that wires its standard streams to /dev/null and the two capture channels before
// execv, while the parent reads both channels to their end and only then waits for the child. If a
// channel or the fork cannot be made, the status stays -1.
Result run(const std::vector<std::string>& argv, const RunOptions& options) {
  Result result;
  int outPipe[2], errPipe[2];
  if (::pipe(outPipe) != 0) return result;
  if (options.stderrTerminal) {
    // errPipe[0] is the terminal's master side, errPipe[1] the program's side.
    if (::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, nullptr) != 0) return result;
  } else if (::pipe(errPipe) != 0) {
    return result;
  }
  const pid_t pid = ::fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(outPipe[1], 1);
    ::dup2(errPipe[1], 2);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    if (options.fileSizeLimit) {
      const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // Both streams are drained together: reading one to its end first could leave the program
  // blocked on the other once that one is full.
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      // On Linux a terminal's master side fails with EIO after the program's side closes, so
      // errors except EINTR end the stream just as 0 does.
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished stream is skipped.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Ended by SIGTERM (15) gives 143; a failed execv gives 127.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

} // namespace tools_test
