// tests/emu/qemu_front_end_test.cpp - varn-sim --engine as a subprocess: the engine's name, what a
// machine without qemu-user says, the quiet time, and the test images' ends on both engines (the
// same status and standard error, the summary line's wall time aside).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu/qemu_machine.h"
#include "tests/support/subprocess.h"

namespace {

const std::string kImages = std::string(DVD_TARGET_DIR) + "/tests/emu/images/";
const std::string kTool = std::string(DVD_TARGET_DIR) + "/sys/stress_raw_read.elf";

// varn-sim with `args` under `env` (NAME=VALUE words for env(1)).
test_support::Result varnSim(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> command = {"/usr/bin/env"};
  command.insert(command.end(), env.begin(), env.end());
  command.push_back(VARN_SIM);
  command.insert(command.end(), args.begin(), args.end());
  return test_support::run(command, test_support::timeLimit(120));
}

// Bad usage: one line on standard error and status 2, nothing run; a machine without qemu-armeb
// still runs --target on Unicorn.
TEST(QemuFrontEnd, EngineUsage) {
  struct Case {
    const char* name;
    std::vector<std::string> env, args;
    int status;
    std::string err;  // the start of standard error's only line (status 2), else ""
  };
  const Case cases[] = {
      {"unknown engine", {}, {"--engine", "bogus", "--target", kTool}, 2, "varn-sim: --engine: bogus not in {unicorn,qemu}"},
      {"an engine without --target", {}, {"--engine", "qemu"}, 2,
       "varn-sim: --engine chooses the emulator of --target: give --target too"},
      {"no qemu-armeb", {"PATH=/nonexistent"}, {"--engine", "qemu", "--target", kTool}, 2,
       "varn-sim: --engine qemu: qemu-armeb is not installed (install the Debian package qemu-user, or use --engine unicorn)"},
      {"no qemu-armeb, the default engine", {"PATH=/nonexistent"}, {"--target", kTool, "--stop-after", "0", "--quiet"}, 3, ""},
      {"a quiet time that is no number", {"VARN_QEMU_QUIET_SECONDS=soon"}, {"--engine", "qemu", "--target", kTool}, 2,
       "varn-sim: VARN_QEMU_QUIET_SECONDS: \"soon\" is not a number of seconds (0 or more)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::Result r = varnSim(c.env, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
}

// The test images that misbehave end with the same status and message on both engines; a runaway
// loop ends at the quiet time (here a second) with the Unicorn engine's message shape and pc.
TEST(QemuFrontEnd, MisbehavingImagesEndAsOnUnicorn) {
  if (!emu::QemuMachine::available()) GTEST_SKIP() << "qemu-armeb is not installed (Debian package qemu-user)";
  for (const char* image : {"runaway_spin", "runaway_busy", "bad_copy"}) {
    SCOPED_TRACE(image);
    const std::vector<std::string> args = {"--target", kImages + image + ".elf"};
    std::vector<std::string> qemuArgs = args;
    qemuArgs.insert(qemuArgs.end(), {"--engine", "qemu"});
    test_support::Result unicorn = varnSim({}, args);
    test_support::Result qemu = varnSim({"VARN_QEMU_QUIET_SECONDS=1"}, qemuArgs);
    ASSERT_FALSE(unicorn.timedOut || qemu.timedOut);
    const std::string unicornSummary = test_support::takeSummary(unicorn.err);
    const std::string qemuSummary = test_support::takeSummary(qemu.err);
    EXPECT_EQ(qemu.status, unicorn.status);
    EXPECT_EQ(qemu.out, unicorn.out);
    EXPECT_EQ(qemuSummary.substr(0, qemuSummary.find(", wall time")),
              unicornSummary.substr(0, unicornSummary.find(", wall time")));
    if (std::string(image) == "runaway_busy") {
      EXPECT_EQ(qemu.status, 6);
      const std::string shape = "varn-sim: the emulated image misbehaved: the image ran more than ";
      const std::string end = " without a kernel call or console output (pc 0x0001029C)\n";
      EXPECT_EQ(qemu.err, shape + "1 s" + end);
      EXPECT_EQ(unicorn.err, shape + "1073741824 instructions" + end);
    } else {
      EXPECT_EQ(qemu.err, unicorn.err);
    }
  }
}

} // namespace
