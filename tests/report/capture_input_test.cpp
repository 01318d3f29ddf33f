// tests/report/capture_input_test.cpp - compressed captures: what gzip, xz and zstd (the programs
// Debian ships) wrote is read as its content, in pieces of any size, and damaged or cut data is an
// input error; varn-log reads them by their magic bytes and refuses --follow on them.
#include "report/capture_decoder.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/report/sim_logs.h"
#include "tests/support/subprocess.h"

namespace {

using report::Compression;
using report_test::readFile;
using report_test::simLog;
using report_test::TempDir;
using report_test::writeFile;
using ::testing::HasSubstr;

struct Program {
  const char* command; // compresses its standard input to standard output
  Compression compression;
};
const Program kPrograms[] = {
    {"gzip -c", Compression::Gzip},
    {"xz -c", Compression::Xz},
    {"zstd -q -c", Compression::Zstd},
};

std::string shellQuoted(const std::string& s) { return test_support::shellLine({s}); }

// The file compressed by the program, as its bytes.
std::string compressed(const TempDir& dir, const std::string& text, const Program& p, const std::string& name) {
  const std::string plain = dir.file(name), packed = dir.file(name + ".z");
  writeFile(plain, text);
  const test_support::Result r = test_support::run(
      {"/bin/sh", "-c", std::string(p.command) + " < " + shellQuoted(plain) + " > " + shellQuoted(packed)}, test_support::timeLimit(60));
  EXPECT_EQ(r.status, 0) << r.err;
  return readFile(packed);
}

// The content CaptureInput hands on for bytes fed in pieces of `piece` (0: 1 to 7 bytes in turn),
// and whether it ended well.
std::pair<std::string, bool> decoded(const std::string& bytes, std::size_t piece, std::string* error = nullptr) {
  report::CaptureInput input;
  std::string out;
  const report::CaptureInput::Sink sink = [&](const char* d, std::size_t n) { out.append(d, n); };
  bool ok = true;
  for (std::size_t at = 0, step = piece ? piece : 1; at < bytes.size() && ok; at += step, step = piece ? piece : step % 7 + 1) {
    ok = input.put(bytes.data() + at, std::min(step, bytes.size() - at), sink);
  }
  ok = ok && input.end(sink);
  if (error != nullptr) *error = input.error();
  return {out, ok};
}

TEST(CaptureInput, TheProgramsStreamsDecodeToTheLog) {
  TempDir dir;
  const std::string log = simLog({"--fault", "corrupt=5@iter#3"});
  ASSERT_FALSE(log.empty());
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.command);
    const std::string packed = compressed(dir, log, p, "log");
    EXPECT_EQ(report::compressionOf(packed), p.compression);
    for (std::size_t piece : {std::size_t{0}, std::size_t{4096}, packed.size()}) {
      const auto [out, ok] = decoded(packed, piece);
      EXPECT_TRUE(ok);
      EXPECT_EQ(out, log) << "pieces of " << piece;
    }
    // Two streams one after the other (cat a.gz b.gz) are one capture.
    const auto [both, ok] = decoded(packed + compressed(dir, "exit(0) called\n", p, "tail"), 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(both, log + "exit(0) called\n");

    // Cut short, or a byte in the middle changed: an error, never a log that looks whole.
    std::string error;
    EXPECT_FALSE(decoded(packed.substr(0, packed.size() / 2), 0, &error).second);
    EXPECT_THAT(error, HasSubstr(report::compressionName(p.compression)));
    std::string damaged = packed;
    for (std::size_t k = damaged.size() / 3; k < damaged.size() / 3 + 16; ++k) damaged[k] = static_cast<char>(damaged[k] ^ 0x5a);
    EXPECT_FALSE(decoded(damaged, 0, &error).second);
    EXPECT_THAT(error, HasSubstr(report::compressionName(p.compression)));
  }
  // Plain text and short inputs pass as they are.
  for (const std::string& plain : {std::string(), std::string("a"), std::string("\x1f"), log}) {
    const auto [out, ok] = decoded(plain, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(out, plain);
  }
}

TEST(CaptureInput, VarnLogReadsCompressedCapturesAndRefusesToFollowThem) {
  TempDir dir;
  const std::string log = simLog({"--fault", "corrupt=5@iter#3"});
  const std::string plainFile = dir.file("run.log");
  writeFile(plainFile, log);
  const test_support::Result plain = test_support::run({VARN_LOG, "check", "--rederive", plainFile}, test_support::timeLimit(120));
  ASSERT_EQ(plain.status, 1) << plain.err;
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.command);
    const std::string file = dir.file("capture.txt"); // the name says nothing of the compression
    writeFile(file, compressed(dir, log, p, "log"));
    const test_support::Result r = test_support::run({VARN_LOG, "check", "--rederive", file}, test_support::timeLimit(120));
    EXPECT_EQ(r.status, 1) << r.err;
    std::string want = plain.out;
    want.replace(want.find(plainFile), plainFile.size(), file);
    EXPECT_EQ(r.out, want);

    const test_support::Result follow = test_support::run({VARN_LOG, "check", "--follow", file}, test_support::timeLimit(60));
    EXPECT_EQ(follow.status, 2);
    EXPECT_THAT(follow.err, HasSubstr(std::string("is ") + report::compressionName(p.compression) +
                                      "-compressed; --follow reads plain files only"));

    const std::string packed = readFile(file);
    writeFile(file, packed.substr(0, packed.size() - 9));
    const test_support::Result cut = test_support::run({VARN_LOG, "check", file}, test_support::timeLimit(60));
    EXPECT_EQ(cut.status, 2);
    EXPECT_THAT(cut.err, HasSubstr(report::compressionName(p.compression)));
    EXPECT_EQ(cut.out, "");
  }
}

} // namespace
