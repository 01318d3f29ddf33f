// tests/tools/stop_signals_test.cpp - the first stop signal is recorded and the program lives on; the
// same signal again ends it, unless it comes so soon that it is the first one delivered twice.
#include <time.h> // nanosleep

#include <csignal>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tools/stop_signals.h"

namespace {

// Each case runs in a child process of its own: the handlers and the recorded signal are global.
TEST(StopSignals, FirstIsRecordedAndTheSameOneAgainEndsTheProgram) {
  for (const int first : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EXIT(
        {
          tools::catchStopSignals();
          if (tools::stopSignal() != 0) std::_Exit(10);
          std::raise(first);
          if (tools::stopSignal() != first) std::_Exit(11);
          // Another stop signal neither replaces the first nor ends the program.
          std::raise(first == SIGTERM ? SIGHUP : SIGTERM);
          if (tools::stopSignal() != first) std::_Exit(12);
          // The same signal at once is the first one delivered twice: the program lives on.
          std::raise(first);
          if (tools::stopSignal() != first) std::_Exit(13);
          timespec pause {};
          pause.tv_nsec = 600 * 1000 * 1000;
          ::nanosleep(&pause, nullptr);
          std::raise(first);
          std::_Exit(14);
        },
        ::testing::KilledBySignal(first), "")
        << tools::signalName(first);
  }
}

TEST(StopSignals, NamesAndExitStatuses) {
  EXPECT_STREQ(tools::signalName(SIGINT), "SIGINT");
  EXPECT_STREQ(tools::signalName(SIGTERM), "SIGTERM");
  EXPECT_STREQ(tools::signalName(SIGHUP), "SIGHUP");
  EXPECT_EQ(tools::signalExitStatus(SIGINT), 130);
  EXPECT_EQ(tools::signalExitStatus(SIGTERM), 143);
  EXPECT_EQ(tools::signalExitStatus(SIGHUP), 129);
}

} // namespace
