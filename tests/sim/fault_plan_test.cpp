// tests/sim/fault_plan_test.cpp - the fault rules' syntax: good rules round-trip through describe(),
// bad rules fail with a line that names them, and random mode expands replayably.
#include "sim/fault_plan.h"

#include <gtest/gtest.h>

#include "sim/pattern.h"

namespace {

using sim::FaultPlan;
using sim::FaultRule;
using sim::FaultTarget;
using sim::parseFaultRule;

TEST(FaultPlanParse, GoodRulesRoundTripThroughDescribe) {
  struct Case {
    const char* rule;
    const char* described;  // canonical form
  } cases[] = {
      {"status=2@read", "status=2@read\n"},
      {"status=0x10@disc-id", "status=16@disc-id\n"},
      {"status=0xFFFFFFFF@read#7", "status=0xffffffff@read#7\n"},
      {"status=4294967295@setup", "status=0xffffffff@setup\n"},
      {"status=0@iter#3", "status=0@iter#3\n"},
      {"latency=5000@setup", "latency=5000@setup\n"},
      {"recv-fail@iter#0.0", "recv-fail@iter#0.0\n"},
      {"lost@disc-id", "lost@disc-id\n"},
      {"latency=0x100@read", "latency=256@read\n"},
      {"corrupt=5@read#0", "corrupt=5^0xff@read#0\n"},
      {"corrupt=1030^0x01@iter#2", "corrupt=1030^0x1@iter#2\n"},
      {"corrupt=0^255@iter#99999.511", "corrupt=0^0xff@iter#99999.511\n"},
      {"queue#0=-1", "queue#0=-1\n"},
      {"queue#1=-0x80000000", "queue#1=-2147483648\n"},
      {"open=-5", "open=-5\n"},
      {"open=7", "open=7\n"},
      {"open-fd=0", "open-fd=0\n"},
      {"open-fd=-7", "open-fd=-7\n"},
      {"destroy-returns", "destroy-returns\n"},
      {"timer-lost#0", "timer-lost#0\n"},
      {"status=2@read#1,recv-fail@read#2", "status=2@read#1\nrecv-fail@read#2\n"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(parseFaultRule(c.rule, plan, error)) << c.rule << ": " << error;
    const std::string text = sim::describe(plan);
    EXPECT_EQ(text, c.described) << c.rule;
    // The description parses back to the same plan, line by line.
    FaultPlan again;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      ASSERT_TRUE(parseFaultRule(text.substr(start, end - start), again, error)) << error;
      start = end + 1;
    }
    EXPECT_EQ(sim::describe(again), text) << c.rule;
  }
}

TEST(FaultPlanParse, FieldsOfParsedRules) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("corrupt=12^0x40@iter#4.2,queue#1=-3,open-fd=-2,timer-lost#5", plan, error)) << error;
  ASSERT_EQ(plan.drive.rules.size(), 1u);
  const FaultRule& r = plan.drive.rules[0];
  EXPECT_EQ(r.action, FaultRule::Action::Corrupt);
  EXPECT_EQ(r.offset, 12u);
  EXPECT_EQ(r.mask, 0x40);
  EXPECT_EQ(r.target.kind, FaultTarget::Kind::IterationChunk);
  EXPECT_EQ(r.target.index, 4u);
  EXPECT_EQ(r.target.chunk, 2u);
  EXPECT_EQ(plan.kernel.queueCreate.at(1), -3);
  EXPECT_EQ(plan.kernel.openDescriptor, -2);
  EXPECT_EQ(plan.kernel.lostTimers.count(5), 1u);
  // Rules add to what the plan holds.
  ASSERT_TRUE(parseFaultRule("lost@read", plan, error));
  EXPECT_EQ(plan.drive.rules.size(), 2u);
}

TEST(FaultPlanParse, BadRulesFailWithALineNamingThem) {
  struct Case {
    const char* rule;
    const char* error;
  } cases[] = {
      {"", "fault rule \"\": empty rule"},
      {"status=2@read,", "fault rule \"\": empty rule"},
      {"explode@read", "fault rule \"explode@read\": unknown action \"explode\""},
      {"status=2", "fault rule \"status=2\": missing '@'"},
      {"recv-fail", "fault rule \"recv-fail\": missing '@'"},
      {"status=2@", "fault rule \"status=2@\": unknown target \"\""},
      {"status=2@reads", "fault rule \"status=2@reads\": unknown target \"reads\""},
      {"status=@read", "fault rule \"status=@read\": status needs a value"},
      {"status@read", "fault rule \"status@read\": status needs a value"},
      {"status=two@read", "fault rule \"status=two@read\": bad number \"two\""},
      {"status=-1@read", "fault rule \"status=-1@read\": bad number \"-1\""},
      {"status=0x@read", "fault rule \"status=0x@read\": bad number \"0x\""},
      {"status=0x100000000@read", "fault rule \"status=0x100000000@read\": \"0x100000000\" is out of range"},
      {"status=99999999999999999999999@read", "is out of range"},
      {"latency=4294967296@read", "\"4294967296\" is out of range"},
      {"recv-fail=1@read", "recv-fail takes no value"},
      {"lost=1@read", "lost takes no value"},
      {"corrupt=4^0@read", "mask \"0\" is out of range (1 to 255)"},
      {"corrupt=4^256@read", "mask \"256\" is out of range (1 to 255)"},
      {"corrupt=4^@read", "bad number \"\""},
      {"corrupt=^4@read", "bad number \"\""},
      {"corrupt=1@setup", "transfers no data"},
      {"recv-fail@setup", "synchronous"},
      {"lost@setup", "synchronous"},
      {"status=2@read#", "bad number \"\""},
      {"status=2@read#x", "bad number \"x\""},
      {"status=2@iter#1.", "bad number \"\""},
      {"status=2@iter#.1", "bad number \"\""},
      {"status=2@iter#1.2.3", "bad number \"2.3\""},
      {"queue#0=1", "fault rule \"queue#0=1\": queue creation result \"1\" must be negative"},
      {"queue#0=0", "must be negative"},
      {"queue#0", "queue#N needs a value"},
      {"queue#x=-1", "bad number \"x\""},
      {"queue#0=-2147483649", "\"-2147483649\" is out of range (-2147483648 to 2147483647)"},
      {"open=", "open needs a value"},
      {"open=2147483648", "out of range"},
      {"open-fd=abc", "bad number \"abc\""},
      {"timer-lost#", "bad number \"\""},
      {"timer-lost#-1", "bad number \"-1\""},
      {"destroy-return", "unknown rule"},
      {"random", "random needs a seed"},
      {"random:", "bad number \"\""},
      {"random:1:2", "rate \"2\" is out of range (0 to 1)"},
      {"random:1:x", "bad rate \"x\""},
      {"random:1:0.5:0", "out of range (1 to 100000)"},
      {"random:1:0.5:100001", "out of range"},
      {"random:1:0.5:3:4", "random takes SEED[:RATE[:ITERS]]"},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    plan.kernel.destroyReturns = true;
    std::string error;
    EXPECT_FALSE(parseFaultRule(c.rule, plan, error)) << c.rule;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.rule << " gave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(error.rfind("fault rule \"", 0), 0u) << error;
    // A failed parse leaves the plan as it was, even when earlier rules of the list were good.
    EXPECT_TRUE(plan.drive.rules.empty()) << c.rule;
    EXPECT_EQ(sim::describe(plan), "destroy-returns\n") << c.rule;
  }
}

TEST(FaultPlanParse, HelpNamesEveryForm) {
  const std::string help = sim::faultSyntaxHelp();
  for (const char* form : {"status=V", "recv-fail", "lost", "latency=US", "corrupt=OFF[^MASK]", "setup", "disc-id",
                           "read#N", "iter#I", "iter#I.C", "queue#N=V", "open=V", "open-fd=V", "destroy-returns",
                           "timer-lost#N", "random:SEED[:RATE[:ITERS]]"}) {
    EXPECT_NE(help.find(form), std::string::npos) << form;
  }
}

// Random mode.

std::uint32_t chunksOf(std::uint32_t iteration) {
  std::uint8_t word[4];
  sim::testDiscBytes(sim::kPatternBase + 8 * iteration, word, 4);
  const std::uint32_t size =
      ((std::uint32_t{word[0]} << 24) | (std::uint32_t{word[1]} << 16) | (std::uint32_t{word[2]} << 8) | word[3]) &
      0x7FFE0u;
  return (size + 1023) / 1024;
}

TEST(FaultPlanRandom, ExpandsReplayablyFromTheSeed) {
  FaultPlan a, b, c;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:42", a, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:0x2a", b, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:43", c, error)) << error;
  ASSERT_TRUE(a.random);
  EXPECT_EQ(a.random->seed, 42u);
  EXPECT_DOUBLE_EQ(a.random->rate, sim::kDefaultRandomRate);
  EXPECT_EQ(a.random->iterations, sim::kDefaultRandomIterations);
  EXPECT_FALSE(a.drive.rules.empty());
  EXPECT_EQ(sim::describe(a), sim::describe(b));
  EXPECT_NE(sim::describe(a), sim::describe(c));
  // The printed plan replays the same rules without the seed.
  const std::string text = sim::describe(a);
  FaultPlan replay;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    ASSERT_TRUE(parseFaultRule(text.substr(start, end - start), replay, error)) << error;
    start = end + 1;
  }
  EXPECT_EQ(sim::describe(replay), text);
  EXPECT_FALSE(replay.random);
  // One random rule per plan.
  EXPECT_FALSE(parseFaultRule("random:1", a, error));
}

TEST(FaultPlanRandom, RulesTargetRealChunksOfTheLoopsSections) {
  FaultPlan all, none;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:7:1:5", all, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:7:0.0:5", none, error)) << error;
  EXPECT_TRUE(none.drive.rules.empty());
  // Rate 1 faults every chunk once, in order.
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t chunks = chunksOf(i);
    for (std::uint32_t k = 0; k < chunks; ++k, ++n) {
      ASSERT_LT(n, all.drive.rules.size());
      const FaultRule& r = all.drive.rules[n];
      EXPECT_EQ(r.target.kind, FaultTarget::Kind::IterationChunk);
      EXPECT_EQ(r.target.index, i);
      EXPECT_EQ(r.target.chunk, k);
      if (r.action == FaultRule::Action::Corrupt) {
        EXPECT_NE(r.mask, 0);
        EXPECT_LT(r.offset, 1024u);
      } else if (r.action == FaultRule::Action::Status) {
        EXPECT_TRUE(r.value == 2 || r.value == 16 || r.value == 3 || r.value == 0 || r.value == 0xFFFFFFFFu)
            << r.value;
      } else {
        EXPECT_EQ(r.action, FaultRule::Action::ReceiveFail);
      }
    }
  }
  EXPECT_EQ(n, all.drive.rules.size());
  EXPECT_EQ(chunksOf(0), 385u);  // the first iteration's 393440 bytes
}

TEST(FaultPlanRandom, RateSelectsAboutThatShareOfChunks) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:123:0.1:40", plan, error)) << error;
  std::size_t chunks = 0;
  for (std::uint32_t i = 0; i < 40; ++i) chunks += chunksOf(i);
  const double share = static_cast<double>(plan.drive.rules.size()) / static_cast<double>(chunks);
  EXPECT_GT(share, 0.07);
  EXPECT_LT(share, 0.13);
}

} // namespace
