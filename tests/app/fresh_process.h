// tests/app/fresh_process.h - runs a test body in a forked child, so the tool's static storage starts
// zero-filled as it does when the tool is loaded.
#ifndef TESTS_APP_FRESH_PROCESS_H
#define TESTS_APP_FRESH_PROCESS_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace testing_support {

// The child reports its own assertion failures; the parent fails the test when the child did.
inline void inFreshProcess(const std::function<void()>& body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child died (signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's checks failed (see above)";
}

} // namespace testing_support

#endif // TESTS_APP_FRESH_PROCESS_H
