// tests/install/readme_commands_test.cpp - the README's sections "Installing" and "On a device", run:
// every command line in their shell blocks is run here in order (as written, or in the stated form
// that this machine allows), or is named as one that only a device or the surrounding build can run.
// A command added to the README without a row here fails, and so does a row whose command left it.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/install/install_tree.h"
#include "tests/support/subprocess.h"

namespace {

using test_support::Result;
using ::testing::HasSubstr;

enum class How {
  AsWritten,   // run exactly as the README has it, with the installed programs on the PATH
  Instead,     // run as `here`: the same command aimed at this build, the scratch prefix or a file
  DeviceOnly,  // needs the device or its disc writer; `here` says why
  TheBuild,    // the build that runs this test has done it
};

struct Step {
  const char* readme;     // the command as the README has it, without its comment
  How how;
  const char* here;       // How::Instead: the command run; @PREFIX@, @BUILD@ and @WORK@ replaced
  int status;             // the exit status expected
  std::vector<const char*> output;  // text its standard output must hold (beside the README's quotes)
};

// In the README's order. Later steps use what earlier ones left in the work folder.
const std::vector<Step>& steps() {
  static const std::vector<Step> table = {
      // Installing
      {"scripts/setup.sh run", How::TheBuild, "", 0, {}},
      {"cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF", How::TheBuild, "", 0, {}},
      {"cmake --build build/run", How::TheBuild, "", 0, {}},
      {"cpack --config build/run/CPackConfig.cmake -B build/package", How::Instead,
       "cpack --config '@BUILD@/CPackConfig.cmake' -B '@WORK@/package'", 0, {"varn-read-stress_" VARN_VERSION "_"}},
      // Installing the package would change this machine: apt only works out what it would do.
      {"apt install ./build/package/varn-read-stress_" VARN_VERSION "_amd64.deb", How::Instead,
       "apt-get install --simulate \"$(ls '@WORK@'/package/varn-read-stress_" VARN_VERSION "_*.deb)\"", 0,
       {"Inst varn-read-stress (" VARN_VERSION " "}},
      {"cmake --install build/run --prefix /opt/varn", How::Instead, "cmake --install '@BUILD@' --prefix '@PREFIX@'", 0,
       {}},
      {"/opt/varn/bin/varn-sim --target default --stop-after 1", How::Instead,
       "'@PREFIX@/bin/varn-sim' --target default --stop-after 1", 3,
       {"Iteration 0: Reading 393440 bytes from offset 739980\n"}},
      // On a device: the disc
      {"varn-disc make disc.img --size 0x40C0000", How::AsWritten, "", 0, {}},
      {"varn-disc check disc.img", How::AsWritten, "", 0, {}},
      {"growisofs -dvd-compat -Z /dev/sr0=disc.img", How::DeviceOnly, "writes a DVD", 0, {}},
      {"dd if=disc.img of=/dev/sdX bs=1M conv=fsync", How::Instead,
       "dd if=disc.img of=device.img bs=1M conv=fsync", 0, {}},
      {"varn-disc check /dev/sr0", How::Instead, "varn-disc check device.img", 0, {}},
      // The image, where the package puts it; here the scratch prefix's
      {"readelf -h -l /usr/lib/varn/stress_raw_read.elf", How::Instead,
       "readelf -h -l '@PREFIX@/lib/varn/stress_raw_read.elf'", 0,
       {"ELF32", "big endian", "Machine:                           ARM\n",
        "Entry point address:               0x10000\n", "LOAD           0x001000 0x00010000 0x00010000"}},
      // The console, written in the background as a capture is. Its standard error goes to a file
      // here, so this step ends while the run goes on (as it does in a terminal); the file exists
      // before the next step reads it, and the run's process number is kept for the last step.
      {"varn-sim --target default --fault corrupt=5@iter#1 > console.log &", How::Instead,
       ": > console.log; varn-sim --target default --fault corrupt=5@iter#1 > console.log 2> capture.err & "
       "echo $! > capture.pid",
       0, {}},
      // The log followed while the run writes it, as written: it stops at the verdict.
      {"varn-log check --follow console.log", How::AsWritten, "", 1,
       {"iteration 1 failed, disc bytes 0x8ECD20 to 0x92333F"}},
      // Checked again once the run has ended.
      {"varn-log check console.log --html report.html --json report.json", How::Instead,
       "while kill -0 \"$(cat capture.pid)\" 2>/dev/null; do sleep 0.1; done; "
       "varn-log check console.log --html report.html --json report.json",
       1, {"iterations checked: 2 (1 matched), last whole iteration 1\n", "verdict: failed"}},
      // The results for other tools: the JSON on standard output (the summary on standard error), a
      // line appended to a file of checks, JUnit XML; read back with jq.
      {"varn-log check console.log --label device=dut7 --json - | jq -r .summary.verdict", How::AsWritten, "", 0,
       {"failed\n"}},
      {"varn-log check console.log --label device=dut7 --jsonl checks.jsonl --junit report.xml", How::AsWritten, "",
       1, {"verdict: failed"}},
      {"jq -r '.labels.device + \": \" + .summary.verdict' checks.jsonl", How::AsWritten, "", 0, {}},
      // The disc map of that check, read by ddrescuelog and replayed by varn-sim.
      {"varn-log check console.log --disc disc.img --mapfile console.map", How::AsWritten, "", 1, {}},
      {"ddrescuelog -l'-*' -b 2048 console.map", How::AsWritten, "", 0, {"4569\n"}},
      {"varn-sim --defects console.map --stop-after 2 -q", How::AsWritten, "", 1, {}},
      // Many devices' reports merged: here the one report of the step before.
      {"varn-log merge report.json --html fleet.html", How::AsWritten, "", 1,
       {"| failed  | 2          | iteration 1   | 0x8ECD20-0x92333F |"}},
  };
  return table;
}

std::string replaced(std::string text, const char* what, const std::string& with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, std::strlen(what), with);
  }
  return text;
}

struct ReadmeLine {
  std::string command;  // before its comment
  std::string comment;  // after "# ", may be empty
};

// The command lines of the shell blocks in the README's sections with these headings.
std::vector<ReadmeLine> readmeCommands(const std::string& readme, const std::vector<std::string>& sections) {
  std::vector<ReadmeLine> lines;
  std::istringstream in(readme);
  bool inSection = false, inBlock = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("## ", 0) == 0) {
      inSection = false;
      for (const std::string& section : sections) inSection = inSection || line == "## " + section;
      continue;
    }
    if (!inSection) continue;
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string text = line.substr(start);
    if (text.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      continue;
    }
    if (!inBlock) continue;
    ReadmeLine entry;
    const std::size_t hash = text.find("  #");
    entry.command = text.substr(0, hash);
    entry.command.erase(entry.command.find_last_not_of(' ') + 1);
    if (hash != std::string::npos) entry.comment = text.substr(text.find_first_not_of(" #", hash));
    lines.push_back(entry);
  }
  return lines;
}

// The "quoted" pieces of a comment: output the README promises.
std::vector<std::string> quotes(const std::string& comment) {
  std::vector<std::string> pieces;
  for (std::size_t open = comment.find('"'); open != std::string::npos; open = comment.find('"', open)) {
    const std::size_t close = comment.find('"', open + 1);
    if (close == std::string::npos) break;
    pieces.push_back(comment.substr(open + 1, close - open - 1));
    open = close + 1;
  }
  return pieces;
}

TEST(Readme, EveryInstallAndDeviceCommandHasAStepAndEveryStepIsInTheReadme) {
  const std::vector<ReadmeLine> lines =
      readmeCommands(install_test::readFile(VARN_SOURCE_DIR "/README.md"), {"Installing", "On a device"});
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> readme, table;
  for (const ReadmeLine& line : lines) readme.push_back(line.command);
  for (const Step& step : steps()) table.push_back(step.readme);
  EXPECT_EQ(readme, table) << "the README's commands and this test's steps differ (order counts)";
}

TEST(Readme, InstallAndDeviceCommandsDoWhatTheReadmeSays) {
  const std::vector<ReadmeLine> lines =
      readmeCommands(install_test::readFile(VARN_SOURCE_DIR "/README.md"), {"Installing", "On a device"});
  install_test::ScratchDir scratch("readme_commands");
  ASSERT_FALSE(scratch.path().empty());
  const std::string prefix = scratch.path() + "/opt/varn";
  const std::string work = scratch.path() + "/work";
  ASSERT_EQ(install_test::shell(scratch.path(), "mkdir -p work", 10).status, 0);
  const std::string path = "PATH='" + prefix + "/bin':\"$PATH\"; ";

  for (const Step& step : steps()) {
    if (step.how == How::DeviceOnly || step.how == How::TheBuild) continue;
    std::string command = step.how == How::AsWritten ? step.readme : step.here;
    command = replaced(replaced(replaced(command, "@PREFIX@", prefix), "@BUILD@", VARN_BUILD_DIR), "@WORK@", work);
    const Result result = install_test::shell(work, path + command, 180);
    const std::string at = std::string("README: ") + step.readme + "\nran: " + command + "\nstatus " +
                           std::to_string(result.status) + "\nstdout:\n" + result.out + "\nstderr:\n" + result.err;
    ASSERT_EQ(result.status, step.status) << at;
    for (const char* text : step.output) EXPECT_THAT(result.out, HasSubstr(text)) << at;
    for (const ReadmeLine& line : lines) {
      if (line.command != step.readme) continue;
      for (const std::string& quote : quotes(line.comment)) EXPECT_THAT(result.out, HasSubstr(quote)) << at;
    }
  }

  // The captured console: the run that failed in iteration 1, to its end (it was checked while it
  // was written and again after); and the reports written of it.
  const std::string log = install_test::readFile(work + "/console.log");
  EXPECT_THAT(log, HasSubstr("Iteration 1: "));
  EXPECT_THAT(log, HasSubstr("do_read_stress failed"));
  EXPECT_THAT(install_test::readFile(work + "/report.json"), HasSubstr("\"verdict\": \"failed\""));
  EXPECT_THAT(install_test::readFile(work + "/report.html"), HasSubstr("<html"));
}

// The package file the README tells apt to install is the one cpack makes.
TEST(Readme, NamesThePackageFileThisVersionMakes) {
  const std::string readme = install_test::readFile(VARN_SOURCE_DIR "/README.md");
  EXPECT_THAT(readme, HasSubstr("./build/package/varn-read-stress_" VARN_VERSION "_"));
}

} // namespace
