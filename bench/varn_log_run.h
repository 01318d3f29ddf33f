// bench/varn_log_run.h - one whole `varn-log check` as a process, for the benchmarks that time the
// checker from outside: its output thrown away, whether it found the log passed.
#ifndef BENCH_VARN_LOG_RUN_H
#define BENCH_VARN_LOG_RUN_H

#include <fcntl.h>     // O_WRONLY
#include <spawn.h>     // posix_spawn: no shell between the timer and the checker
#include <sys/wait.h>  // waitpid
#include <unistd.h>    // STDOUT_FILENO, environ

#include <string>
#include <vector>

namespace bench_support {

// `program check LOG [extra]` to its end, standard output to /dev/null; false unless it exits 0
// ("passed").
inline bool checkPassed(const char* program, const std::string& log, const char* extra = nullptr) {
  std::vector<char*> argv = {const_cast<char*>(program), const_cast<char*>("check"), const_cast<char*>(log.c_str())};
  if (extra != nullptr) argv.push_back(const_cast<char*>(extra));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return spawned == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace bench_support

#endif // BENCH_VARN_LOG_RUN_H
