// tests/tools/front_end_kit_test.cpp - the front-end kit's pieces in one process: shown messages,
// the subcommand a command line misses, a lost standard output, an uncaught exception, and a
// temporary file removed when a second stop signal ends the program at once.
#include <dirent.h>
#include <time.h>   // nanosleep
#include <unistd.h> // mkdtemp

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/atomic_file.h"
#include "tools/front_end.h"

namespace {

TEST(FrontEndKit, ControlBytesAreShownNotSent) {
  struct Case {
    std::string text, shown;
  };
  const Case cases[] = {
      {"plain name.log", "plain name.log"},
      {"a\nb", "a\\x0ab"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"caf\xc3\xa9 \\x41", "caf\xc3\xa9 \\x41"},  // text past ASCII and backslashes stay as they are
  };
  for (const Case& c : cases) EXPECT_EQ(tools::printable(c.text), c.shown) << c.shown;
}

// The line a program with subcommands gives for a word where its subcommand belongs.
std::string parseError(std::vector<std::string> args, int& status) {
  CLI::App app{"test", "prog"};
  app.require_subcommand(1);
  std::string file;
  app.add_subcommand("make", "")->add_option("FILE", file);
  app.add_subcommand("check", "")->add_option("FILE", file);
  args.insert(args.begin(), "prog");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  const tools::FrontEnd fe("prog");
  ::testing::internal::CaptureStderr();
  status = fe.parse(app, static_cast<int>(argv.size()), argv.data()).value_or(-1);
  return ::testing::internal::GetCapturedStderr();
}

TEST(FrontEndKit, AWordWhereTheSubcommandBelongsIsNamed) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {{"check", "x"}, -1, ""},
      {{"chek", "x"}, 2, "prog: unknown subcommand \"chek\" (make or check); see --help\n"},
      {{"--bogus"}, 2, "prog: unknown option --bogus (the subcommands are make and check); see --help\n"},
      {{}, 2, "prog: A subcommand is required; see --help\n"},
      {{"-"}, 2, "prog: unknown subcommand \"-\" (make or check); see --help\n"},
  };
  for (const Case& c : cases) {
    int status = 0;
    EXPECT_EQ(parseError(c.args, status), c.err) << ::testing::PrintToString(c.args);
    EXPECT_EQ(status, c.status) << ::testing::PrintToString(c.args);
  }
}

TEST(FrontEndKit, AnUncaughtExceptionIsOneLineAndOneStatus) {
  const tools::FrontEnd fe("prog");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(fe.run([]() -> int { throw std::runtime_error("out of \x1b luck"); }), tools::kExitUncaught);
  EXPECT_EQ(fe.run([]() -> int { throw 42; }), tools::kExitUncaught);
  EXPECT_EQ(fe.run([] { return 5; }), 5);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "prog: out of \\x1b luck\nprog: an unexpected error ended the program\n");
}

TEST(FrontEndKit, ALostStandardOutputIsStatusSevenWithItsReason) {
  EXPECT_EXIT(
      {
        const tools::FrontEnd fe("prog");
        if (std::freopen("/dev/full", "w", stdout) == nullptr) std::_Exit(10);
        std::printf("the result\n");
        std::_Exit(fe.finish(0));
      },
      ::testing::ExitedWithCode(tools::kExitLostOutput), "^prog: could not write standard output: No space left on device\n$");
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

// The second Ctrl-C ends the program at once, but not with half an output left beside its target.
TEST(FrontEndKit, ASecondSignalLeavesNoTemporaryFile) {
  std::string folder = ::testing::TempDir() + "front_end_kit.XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  EXPECT_EXIT(
      {
        const tools::FrontEnd fe("prog");
        report::AtomicFile file;
        if (file.create(folder + "/out.img") != 0 || namesIn(folder).size() != 1) std::_Exit(10);
        std::raise(SIGINT);
        timespec pause {};
        pause.tv_nsec = 600 * 1000 * 1000;
        ::nanosleep(&pause, nullptr);
        std::raise(SIGINT);
        std::_Exit(11);
      },
      ::testing::KilledBySignal(SIGINT), "");
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{});
  ::rmdir(folder.c_str());
}

} // namespace
