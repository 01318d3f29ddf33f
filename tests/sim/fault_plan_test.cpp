// tests/sim/fault_plan_test.cpp - the fault rules' syntax: good rules round-trip through describe(),
// bad rules fail with a line that names them, and random mode expands replayably.
#include "sim/fault_plan.h"

#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/byte_order.h"
#include "sim/pattern.h"
#include "sim/loop.h" // the loop's masks and chunk

namespace {

using sim::FaultPlan;
using sim::FaultRule;
using sim::FaultTarget;
using sim::parseFaultRule;

// Describe() writes numbers in decimal, so 0x10 comes back as 16 and 0x200 as 512. The exceptions
// in this table are the status 0xFFFFFFFF, which stays hexadecimal even when given as 4294967295,
// and corruption masks, which are written in hexadecimal and spelt out as ^0xFF when the rule left
// them off.
TEST(FaultPlanParse, GoodRulesRoundTripThroughDescribe) {
  struct Case {
    const char* rule;
    const char* described;  // canonical form
  } cases[] = {
      {"status=2@read", "status=2@read\n"},
      {"status=0x10@disc-id", "status=16@disc-id\n"},
      {"status=0xFFFFFFFF@read#7", "status=0xFFFFFFFF@read#7\n"},
      {"status=4294967295@setup", "status=0xFFFFFFFF@setup\n"},
      {"status=0@iter#3", "status=0@iter#3\n"},
      {"latency=5000@setup", "latency=5000@setup\n"},
      {"recv-fail@iter#0.0", "recv-fail@iter#0.0\n"},
      {"lost@disc-id", "lost@disc-id\n"},
      {"latency=0x100@read", "latency=256@read\n"},
      {"corrupt=5@read#0", "corrupt=5^0xFF@read#0\n"},
      {"corrupt=1030^0x01@iter#2", "corrupt=1030^0x1@iter#2\n"},
      {"corrupt=0^255@iter#99999.511", "corrupt=0^0xFF@iter#99999.511\n"},
      {"zero-fill@iter#1.5", "zero-fill@iter#1.5\n"},
      {"ff-fill@read#3", "ff-fill@read#3\n"},
      {"short=0x200@iter#1.9", "short=512@iter#1.9\n"},
      {"shift=-2048@iter#1", "shift=-2048@iter#1\n"},
      {"shift=0x800@read", "shift=2048@read\n"},
      {"word-as-bytes@iter#1", "word-as-bytes@iter#1\n"},
      {"swap16@iter#2", "swap16@iter#2\n"},
      {"swap32@disc-id", "swap32@disc-id\n"},
      {"prev-section@iter#1", "prev-section@iter#1\n"},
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
    // A fresh plan for each case, because parsing adds to what a plan already holds and would
    // otherwise mix the cases.
    FaultPlan plan;
    std::string error;
    ASSERT_TRUE(parseFaultRule(c.rule, plan, error)) << c.rule << ": " << error;
    const std::string text = sim::describe(plan);
    EXPECT_EQ(text, c.described) << c.rule;
    // The description parses back to the same plan, line by line.
    FaultPlan again;
    std::size_t start = 0;
    // Walks the description rule by rule and relies on each rule ending in a newline. For
    // "status=2@read#1\nrecv-fail@read#2\n" the first newline is at 15, so start becomes 16; the
    // second is at 32, so start becomes 33, the size of the text, and the loop ends.
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // The newline is cut off before parsing, since the parser takes it as part of the rule. The
      // pieces all go into one plan, which rebuilds the whole list.
      ASSERT_TRUE(parseFaultRule(text.substr(start, end - start), again, error)) << error;
      start = end + 1;
    }
    // Comparing against the first description shows that the canonical form is stable: writing,
    // parsing and writing again changes nothing.
    EXPECT_EQ(sim::describe(again), text) << c.rule;
  }
}

// One comma-separated list can mix rules for the drive and for the kernel. Of these four, just the
// corruption lands in drive.rules; the others set fields of plan.kernel.
TEST(FaultPlanParse, FieldsOfParsedRules) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("corrupt=12^0x40@iter#4.2,queue#1=-3,open-fd=-2,timer-lost#5", plan, error)) << error;
  // An ASSERT, because the next statement indexes the first element and must not run on an empty
  // list.
  ASSERT_EQ(plan.drive.rules.size(), 1u);
  const FaultRule& r = plan.drive.rules[0];
  EXPECT_EQ(r.action, FaultRule::Action::Corrupt);
  EXPECT_EQ(r.offset, 12u);
  EXPECT_EQ(r.mask, 0x40);
  EXPECT_EQ(r.target.kind, FaultTarget::Kind::IterationChunk);
  // In "iter#4.2" the number before the dot is the iteration and the one after it the chunk within
  // that iteration, both counted from 0.
  EXPECT_EQ(r.target.index, 4u);
  EXPECT_EQ(r.target.chunk, 2u);
  EXPECT_EQ(plan.kernel.queueCreate.at(1), -3);
  EXPECT_EQ(plan.kernel.openDescriptor, -2);
  EXPECT_EQ(plan.kernel.lostTimers.count(5), 1u);
  // Rules add to what the plan holds.
  ASSERT_TRUE(parseFaultRule("lost@read", plan, error));
  EXPECT_EQ(plan.drive.rules.size(), 2u);
}

// The list is split at commas before its rules are read, so a trailing comma leaves an empty last
// rule, and that one is named in the error rather than the good rule before it.
TEST(FaultPlanParse, BadRulesFailWithALineNamingThem) {
  struct Case {
    const char* rule;
    // Text that must occur somewhere in the message. Some entries give the message from its start,
    // others just the part that tells the failure apart.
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
      {"random:1:0.5:3:4", "random takes SEED[:RATE[:ITERS[:transfers]]]"},
      // A rule from a file or a script: its control characters are shown, never passed on.
      {"lost@iter#1\n", "fault rule \"lost@iter#1\\x0a\": bad number \"1\\x0a\""},
      {"\x1b[2J", "fault rule \"\\x1b[2J\": unknown rule"},
      {"queue#\"=-1", "bad number \"\\x22\""},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    // Starting from a plan that already holds something tells a plan left alone from one that was
    // reset: clearing it on failure would also drop destroy-returns, and the last check of the
    // loop would notice.
    plan.kernel.destroyReturns = true;
    std::string error;
    EXPECT_FALSE(parseFaultRule(c.rule, plan, error)) << c.rule;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.rule << " gave: " << error;
    // The message has to stay on one line even when the rule itself holds a newline, which is why
    // "lost@iter#1\n" is quoted with \x0a in its place.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // With a start position of 0, rfind can match only at index 0, so this is a test that the
    // message begins with the prefix.
    EXPECT_EQ(error.rfind("fault rule \"", 0), 0u) << error;
    // A failed parse leaves the plan as it was, even when earlier rules of the list were good.
    EXPECT_TRUE(plan.drive.rules.empty()) << c.rule;
    // The description covers the kernel part as well as the drive's rules, so a stray queue, open
    // or timer entry from a refused list would show here.
    EXPECT_EQ(sim::describe(plan), "destroy-returns\n") << c.rule;
  }
}

TEST(FaultPlanParse, HelpNamesEveryForm) {
  const std::string help = sim::faultSyntaxHelp();
  // These are the spellings as the help prints them, with letters such as V and N for the values.
  // A new or renamed form has to be changed in the help and here together.
  for (const char* form : {"status=V", "recv-fail", "lost", "latency=US", "corrupt=OFF[^MASK]", "setup", "disc-id",
                           "read#N", "iter#I", "iter#I.C", "queue#N=V", "open=V", "open-fd=V", "destroy-returns",
                           "timer-lost#N", "random:SEED[:RATE[:ITERS[:transfers]]]", "zero-fill", "ff-fill", "short=N",
                           "shift=N", "word-as-bytes", "swap16", "swap32", "prev-section"}) {
    EXPECT_NE(help.find(form), std::string::npos) << form;
  }
}

// Random mode.

std::uint32_t chunksOf(std::uint32_t iteration) {
  std::uint8_t word[4];
  // Entries for successive iterations lie 8 bytes apart from kPatternBase, and only the first 4
  // bytes of an entry are needed to get the section's size.
  sim::testDiscBytes(sim::kPatternBase + 8 * iteration, word, 4);
  // The word is stored big-endian and holds more than the size, so it is assembled byte by byte
  // and then masked. The result does not depend on the host's byte order.
  const std::uint32_t size = sim::loadBigWord(word) & sim::kLoopSizeMask;
  // Rounds up, so that a partial last chunk counts as one. For iteration 0, 393440 bytes in chunks
  // of 1024 give (393440 + 1023) / 1024 = 385: 384 whole chunks and one of 224 bytes.
  return (size + sim::kLoopChunk - 1) / sim::kLoopChunk;
}

// Collects the faults of the plan's random rule in the order expandRandom hands them over. A plan
// without a random rule gives an empty vector, and rules written out in drive.rules are not
// included.
std::vector<FaultRule> expanded(const FaultPlan& plan) {
  std::vector<FaultRule> rules;
  if (plan.drive.random) sim::expandRandom(*plan.drive.random, [&rules](const FaultRule& r) { rules.push_back(r); });
  return rules;
}

TEST(FaultPlanRandom, ExpandsReplayablyFromTheSeed) {
  FaultPlan a, b, c;
  std::string error;
  // Seeds 42 and 0x2a are the same number in two spellings, so a and b must expand alike, while c
  // differs from them only by its seed.
  ASSERT_TRUE(parseFaultRule("random:42", a, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:0x2a", b, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:43", c, error)) << error;
  // Stops the test here if there is no random mode, since the checks that follow dereference it.
  ASSERT_TRUE(a.drive.random);
  EXPECT_EQ(a.drive.random->seed, 42u);
  EXPECT_DOUBLE_EQ(a.drive.random->rate, sim::kDefaultRandomRate);
  EXPECT_EQ(a.drive.random->iterations, sim::kDefaultRandomIterations);
  // The plan keeps the rule, not its faults: it describes itself as the rule.
  EXPECT_TRUE(a.drive.rules.empty());
  // The default rate and iteration count are written out, so the description still means the same
  // run if the defaults are changed later.
  EXPECT_EQ(sim::describe(a), "random:42:0.02:20\n");
  // Without this check, two empty expansions would satisfy the equality that follows.
  EXPECT_FALSE(expanded(a).empty());
  EXPECT_EQ(expanded(a), expanded(b));
  EXPECT_NE(expanded(a), expanded(c));
  // The expanded plan replays the same rules without the seed.
  FaultPlan replay;
  // The callback gets one rule at a time and parses it into the same plan, which builds up the
  // explicit list. A failed ASSERT inside the lambda leaves only the lambda, so the remaining
  // rules are still parsed.
  sim::describeExpanded(a, [&](const std::string& rule) {
    ASSERT_TRUE(parseFaultRule(rule, replay, error)) << error;
  });
  // Vector equality also compares the order, so the replay must list the faults in the sequence in
  // which they were drawn.
  EXPECT_EQ(replay.drive.rules, expanded(a));
  EXPECT_FALSE(replay.drive.random);
  // One random rule per plan.
  EXPECT_FALSE(parseFaultRule("random:1", a, error));
}

TEST(FaultPlanRandom, RuleRoundTripsWithItsRate) {
  // The rules sit at the edges: seed 0 and the largest 64-bit seed, rates 0 and 1, 1 and 100000
  // iterations, a rate with 13 decimals and a very small one.
  for (const char* rule : {"random:7:0.003:3", "random:0:1:100000", "random:18446744073709551615:0:1",
                           "random:5:0.1234567890123:7", "random:9:0.00001:2", "random:9:0.5:2:transfers"}) {
    FaultPlan plan, again;
    std::string error;
    ASSERT_TRUE(parseFaultRule(rule, plan, error)) << error;
    const std::string text = sim::describe(plan);
    ASSERT_TRUE(parseFaultRule(text.substr(0, text.size() - 1), again, error)) << text << ": " << error;
    // Compares the plans and not the texts, so the rate may be spelt differently but must read
    // back as the same value. Writing it with too few digits would fail on 0.1234567890123.
    EXPECT_EQ(again, plan) << rule << " -> " << text;
  }
}

// Rate 1 leaves nothing to chance about which chunks are hit, so the expansion can be checked
// against the sections chunk by chunk; rate 0 must give nothing at all.
TEST(FaultPlanRandom, RulesTargetRealChunksOfTheLoopsSections) {
  FaultPlan allPlan, nonePlan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:7:1:5", allPlan, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:7:0.0:5", nonePlan, error)) << error;
  const std::vector<FaultRule> all = expanded(allPlan);
  EXPECT_TRUE(expanded(nonePlan).empty());
  // Rate 1 faults every chunk once, in order.
  std::size_t n = 0;
  for (std::uint32_t i = 0; i < 5; ++i) {
    const std::uint32_t chunks = chunksOf(i);
    for (std::uint32_t k = 0; k < chunks; ++k, ++n) {
      // Guards the index below: if the expansion is too short, the test stops instead of reading
      // past the end of the vector.
      ASSERT_LT(n, all.size());
      const FaultRule& r = all[n];
      EXPECT_EQ(r.target.kind, FaultTarget::Kind::IterationChunk);
      EXPECT_EQ(r.target.index, i);
      EXPECT_EQ(r.target.chunk, k);
      if (r.action == FaultRule::Action::Corrupt) {
        // The mask is XORed into the byte, so a mask of 0 would be a fault that changes nothing.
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
  // The loop shows that each chunk has its rule; this shows that no rules are left over after the
  // last one.
  EXPECT_EQ(n, all.size());
  EXPECT_EQ(chunksOf(0), 385u);  // the first iteration's 393440 bytes
}

// With "transfers" the draw takes the transfer actions too; without, the same seed draws what it
// always did (a plan's replay does not change).
TEST(FaultPlanRandom, TransfersAddTheTransferActionsAndLeaveThePlainDrawAlone) {
  FaultPlan plain, withTransfers;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:7:1:3", plain, error)) << error;
  ASSERT_TRUE(parseFaultRule("random:7:1:3:transfers", withTransfers, error)) << error;
  EXPECT_EQ(sim::describe(withTransfers), "random:7:1:3:transfers\n");
  // Sets, because only which actions occur matters here and not how often.
  std::set<FaultRule::Action> plainActions, actions;
  for (const FaultRule& r : expanded(plain)) plainActions.insert(r.action);
  for (const FaultRule& r : expanded(withTransfers)) {
    actions.insert(r.action);
    if (r.action == FaultRule::Action::ShortTransfer) {
      EXPECT_LT(r.value, 1024u);
      // A drawn short transfer is cut at a multiple of 4 bytes and below a full chunk of 1024, so
      // it is shorter than a whole chunk's read.
      EXPECT_EQ(r.value % 4, 0u);
    }
    if (r.action == FaultRule::Action::Shifted) {
      // The value is read back as signed because a shift may go either way: -2048 and 2048 both
      // leave a remainder of 0.
      EXPECT_EQ(static_cast<std::int32_t>(r.value) % 2048, 0);
    }
  }
  // Exact equality, so a transfer action that slipped into the plain draw would fail the test just
  // as a missing plain action would.
  EXPECT_EQ(plainActions, (std::set<FaultRule::Action>{FaultRule::Action::Status, FaultRule::Action::ReceiveFail,
                                                       FaultRule::Action::Corrupt}));
  // The three plain actions plus zero-fill, ff-fill, short, shift, word-as-bytes, swap16, swap32
  // and prev-section make 11. Rate 1 faults every chunk, and iteration 0 alone has 385 of them,
  // which gives each action many chances to be drawn.
  EXPECT_EQ(actions.size(), 3u + 8u); // every transfer action drawn over three sections
  EXPECT_FALSE(parseFaultRule("random:7:1:3:other", plain, error));
}

TEST(FaultPlanRandom, RateSelectsAboutThatShareOfChunks) {
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("random:123:0.1:40", plan, error)) << error;
  std::size_t chunks = 0;
  for (std::uint32_t i = 0; i < 40; ++i) chunks += chunksOf(i);
  // A chunk gets at most one fault, so the number of rules divided by the number of chunks is the
  // share that was hit.
  const double share = static_cast<double>(expanded(plan).size()) / static_cast<double>(chunks);
  // The bounds leave room for the spread of a draw at rate 0.1. The seed is fixed, so the outcome
  // is the same in each run, but a change to how faults are drawn moves it.
  EXPECT_GT(share, 0.07);
  EXPECT_LT(share, 0.13);
}

// The drive asks read by read as the run goes; the answers are the expansion's, in any order asked.
TEST(FaultPlanRandom, DrawnAsTheRunGoesGivesTheExpandedRules) {
  const sim::RandomMode mode{99, 0.05, 6};
  // Keyed by iteration and chunk, so that the answer for one read can be looked up in whatever
  // order the reads are asked for.
  std::map<std::pair<std::uint64_t, std::uint32_t>, FaultRule> byRead;
  sim::expandRandom(mode, [&](const FaultRule& r) { byRead[{r.target.index, r.target.chunk}] = r; });
  // An empty expansion would reduce the comparison to checking that nothing is ever drawn.
  ASSERT_FALSE(byRead.empty());
  auto expect = [&](sim::RandomFaults& faults, std::uint64_t i, std::uint32_t c) {
    const std::optional<FaultRule> got = faults.at(i, c);
    const auto it = byRead.find({i, c});
    // No entry means that the expansion left this read alone or that the read does not exist; in
    // both cases the drawn answer must be empty.
    if (it == byRead.end()) {
      EXPECT_FALSE(got) << i << "." << c;
    } else {
      // Comparing an optional with a rule is false when the optional is empty, so a missing fault
      // fails here without being dereferenced.
      EXPECT_EQ(got, it->second) << i << "." << c;
    }
  };
  // In the loop's order, as the tool reads.
  sim::RandomFaults inOrder(mode);
  // Runs one iteration past the mode's six: iteration 6 is not in the expansion, so its reads must
  // all come back without a fault.
  for (std::uint32_t i = 0; i < 7; ++i) {
    for (std::uint32_t c = 0; c < chunksOf(i); ++c) expect(inOrder, i, c);
  }
  // Out of order, with gaps, reads past an iteration's last chunk and past the mode's iterations.
  sim::RandomFaults scattered(mode);
  // The list jumps back from iteration 3 to 0, asks for the same read twice, and includes reads at
  // and beyond the end of iteration 1 as well as iteration 6. An answer that depended on the reads
  // asked before would differ from the expansion.
  const std::pair<std::uint64_t, std::uint32_t> reads[] = {
      {3, 10}, {0, 5}, {0, 5}, {5, 0}, {1, chunksOf(1)}, {1, chunksOf(1) + 7}, {1, 0}, {6, 0}, {2, 3}, {0, 0}};
  for (const auto& [i, c] : reads) expect(scattered, i, c);
}

// Rules that repeat or contradict one another are refused: only one of them could take effect.
TEST(FaultPlanParse, RefusesRulesGivenTwiceOrInConflict) {
  struct Case {
    const char* rules;
    const char* error;  // "" when the rules go together
  } cases[] = {
      {"corrupt=5@iter#1,corrupt=5@iter#1", "fault rule \"corrupt=5@iter#1\": given twice (the second corruption would undo the first)"},
      {"corrupt=5@iter#1,corrupt=5^0x1@iter#1", "fault rule \"corrupt=5^0x1@iter#1\": conflicts with corrupt=5^0xFF@iter#1: only one of them can take effect"},
      {"status=2@read#3,status=3@read#3", "fault rule \"status=3@read#3\": conflicts with status=2@read#3: only one of them can take effect"},
      {"latency=5@read,latency=5@read", "fault rule \"latency=5@read\": given twice"},
      {"lost@disc-id,lost@disc-id", "fault rule \"lost@disc-id\": given twice"},
      {"queue#0=-1,queue#0=-2", "fault rule \"queue#0=-2\": conflicts with queue#0=-1: only one of them can take effect"},
      {"queue#1=-1,queue#1=-1", "fault rule \"queue#1=-1\": given twice"},
      {"open=-6,open-fd=3", "fault rule \"open-fd=3\": conflicts with open=-6: only one of them can take effect"},
      {"open-fd=3,open=-6", "fault rule \"open=-6\": conflicts with open-fd=3: only one of them can take effect"},
      {"open=-6,open=-5", "fault rule \"open=-5\": conflicts with open=-6: only one of them can take effect"},
      {"destroy-returns,destroy-returns", "fault rule \"destroy-returns\": given twice"},
      {"timer-lost#1,timer-lost#1", "fault rule \"timer-lost#1\": given twice"},
      // The same reads spelt differently: iteration 0 makes raw reads 0 to 384, iteration 173 one
      // read of 128 bytes.
      {"status=2@read#3,status=2@read#4,status=2@iter#0.3",
       "fault rule \"status=2@iter#0.3\": given twice: status=2@read#3 names the same raw read (iteration 0's raw read 3)"},
      {"status=2@read#0,status=3@iter#0.0",
       "fault rule \"status=3@iter#0.0\": conflicts with status=2@read#0, which names the same raw read (iteration 0's "
       "raw read 0): only one of them can take effect"},
      {"latency=5@iter#1.0,latency=6@read#385",
       "fault rule \"latency=6@read#385\": conflicts with latency=5@iter#1.0, which names the same raw read (iteration "
       "1's raw read 0): only one of them can take effect"},
      {"recv-fail@iter#173,recv-fail@iter#173.0",
       "fault rule \"recv-fail@iter#173.0\": given twice: recv-fail@iter#173 names the same raw read (iteration 173's "
       "raw read 0)"},
      // Two corruptions of one byte of a read, however the byte is counted (an iteration's from its
      // section's start, the others' from the read's).
      {"corrupt=5@iter#0,corrupt=5@read#0",
       "fault rule \"corrupt=5@read#0\": corrupts the same byte as corrupt=5^0xFF@iter#0 (byte 5 of iteration 0's raw "
       "read 0): the second corruption would undo the first"},
      {"corrupt=6@iter#0.1,corrupt=1030^0x1@iter#0",
       "fault rule \"corrupt=1030^0x1@iter#0\": corrupts the same byte as corrupt=6^0xFF@iter#0.1 (byte 6 of iteration "
       "0's raw read 1): only one of them can take effect"},
      {"corrupt=1030@iter#0,corrupt=6@read#1",
       "fault rule \"corrupt=6@read#1\": corrupts the same byte as corrupt=1030^0xFF@iter#0 (byte 6 of iteration 0's "
       "raw read 1): the second corruption would undo the first"},
      {"corrupt=7@read,corrupt=7@iter#2.1",
       "fault rule \"corrupt=7@iter#2.1\": corrupts the same byte as corrupt=7^0xFF@read (byte 7 of iteration 2's raw "
       "read 1): the second corruption would undo the first"},
      {"corrupt=6@iter#0,corrupt=6@read",
       "fault rule \"corrupt=6@read\": corrupts the same byte as corrupt=6^0xFF@iter#0 (byte 6 of iteration 0's raw "
       "read 0): the second corruption would undo the first"},
      // Different bytes, targets or actions go together.
      {"corrupt=5@iter#1,corrupt=6@iter#1", ""},
      {"status=2@read#3,status=2@read#4,status=2@iter#1.3", ""},
      // Reads that merely overlap keep their order: the later rule takes effect on the shared ones.
      {"status=2@read,status=3@iter#0,status=4@iter#0.5,status=5@read#7", ""},
      {"corrupt=5@iter#0,corrupt=6@read#0,corrupt=5@read#1,corrupt=1029@read", ""},
      {"corrupt=224@iter#0.384,corrupt=224@read", ""},  // past the last read's 224 bytes: no flip to undo
      {"status=2@read#0,latency=5@iter#0.0,recv-fail@read#0", ""},
      // Targets that name no read of the loop (warned about on their own) are left to that warning.
      {"status=2@iter#0.385,status=3@iter#0.386,status=4@iter#21505,status=5@iter#21505.0", ""},
      {"status=2@read,latency=5000@read,recv-fail@read", ""},
      {"queue#0=-1,queue#1=-1,timer-lost#0,timer-lost#1", ""},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    const bool parsed = parseFaultRule(c.rules, plan, error);
    EXPECT_EQ(parsed, c.error[0] == '\0') << c.rules;
    // The whole message is compared, and for lists that go together this also requires that
    // parsing leaves the error empty.
    EXPECT_EQ(error, c.error) << c.rules;
    if (!parsed) {
      // The first rule of a refused list is good by itself, so equality with a default plan shows
      // that it was not kept either.
      EXPECT_EQ(plan, FaultPlan{}) << c.rules;
    }
  }
  // Across separate rule lists, as repeated --fault options give them.
  FaultPlan plan;
  std::string error;
  ASSERT_TRUE(parseFaultRule("corrupt=5@iter#1", plan, error));
  // A new list is checked against the rules the plan already holds, not just within itself, and
  // the refused rule is not added.
  EXPECT_FALSE(parseFaultRule("corrupt=5@iter#1", plan, error));
  EXPECT_EQ(plan.drive.rules.size(), 1u);
}

// Rules that cannot take effect in the run as configured, and why.
TEST(FaultPlanCheck, NamesRulesThatCannotTakeEffect) {
  // The expected texts name rules in canonical form, so corrupt=5000 appears with its ^0xFF.
  // Offsets count from 0: read 384 of iteration 0 has 393440 - 384 * 1024 = 224 bytes, so byte 223
  // is its last and byte 224 draws the warning.
  struct Case {
    const char* rules;
    // The number of iterations after which the run ends, or nullopt for no such limit. With 1,
    // only iteration 0 runs. With 0 there are no raw reads, yet rules on setup and disc-id can
    // still act. With 2 there are three timers, 0 to 2, so timer-lost#3 is warned about and
    // timer-lost#2 is not.
    std::optional<std::uint32_t> stopAfter;
    std::vector<std::string> warnings;
  } cases[] = {
      {"corrupt=5000@iter#0.0", std::nullopt,
       {"corrupt=5000^0xFF@iter#0.0 never takes effect: iteration 0's raw read 0 transfers 1024 bytes, and byte 5000 "
        "is past them"}},
      // The last chunk of iteration 0 (393440 bytes: 384 whole chunks, then 224 bytes).
      {"corrupt=223@iter#0.384,corrupt=224@iter#0.384", std::nullopt,
       {"corrupt=224^0xFF@iter#0.384 never takes effect: iteration 0's raw read 384 transfers 224 bytes, and byte 224 "
        "is past them"}},
      {"recv-fail@iter#0.385", std::nullopt,
       {"recv-fail@iter#0.385 never takes effect: iteration 0 makes 385 raw reads (0 to 384)"}},
      {"corrupt=393439@iter#0,corrupt=393440@iter#0", std::nullopt,
       {"corrupt=393440^0xFF@iter#0 never takes effect: iteration 0's section is 393440 bytes, and byte 393440 is past "
        "them"}},
      {"status=2@iter#5", 1u, {"status=2@iter#5 never takes effect: --stop-after 1 ends the run before iteration 5"}},
      {"status=2@iter#0", 1u, {}},
      {"status=2@iter#100000", std::nullopt,
       {"status=2@iter#100000 never takes effect: the stress loop ends before iteration 100000"}},
      {"status=2@read,corrupt=0@read", 0u,
       {"status=2@read never takes effect: --stop-after 0 ends the run before its first raw read",
        "corrupt=0^0xFF@read never takes effect: --stop-after 0 ends the run before its first raw read"}},
      {"status=2@setup,lost@disc-id", 0u, {}},
      {"corrupt=1024@read", std::nullopt, {"corrupt=1024^0xFF@read never takes effect: a raw read transfers at most 1024 bytes"}},
      {"corrupt=32@disc-id,corrupt=31@disc-id", std::nullopt,
       {"corrupt=32^0xFF@disc-id never takes effect: the disc-ID read transfers 32 bytes, and byte 32 is past them"}},
      // Iteration 0 makes reads 0 to 384; read 384 is its last, of 224 bytes.
      {"status=2@read#385", 1u, {"status=2@read#385 never takes effect: --stop-after 1 ends the run after 385 raw reads (0 to 385 - 1)"}},
      {"corrupt=224@read#384,status=2@read#384", 1u,
       {"corrupt=224^0xFF@read#384 never takes effect: raw read 384 transfers 224 bytes, and byte 224 is past them"}},
      {"latency=0@read", std::nullopt, {"latency=0@read never takes effect: a latency of 0 changes nothing"}},
      {"shift=0@iter#1", std::nullopt, {"shift=0@iter#1 never takes effect: a shift of 0 changes nothing"}},
      {"short=1024@iter#1.5", std::nullopt, {"short=1024@iter#1.5 never takes effect: a raw read transfers at most 1024 bytes"}},
      {"queue#2=-1,queue#1=-1", std::nullopt,
       {"queue#2=-1 never takes effect: the tool creates two queues (0 replyQueue, 1 sleepQueue)"}},
      {"timer-lost#3,timer-lost#2", 2u,
       {"timer-lost#3 never takes effect: --stop-after 2 ends the run after 3 timers (0 the start delay, then one pause "
        "per iteration)"}},
      {"random:1:0:5", std::nullopt, {"random:1:0:5 never takes effect: its rate is 0"}},
      {"random:1:0.5:5", 0u, {"random:1:0.5:5 never takes effect: --stop-after 0 ends the run before its first raw read"}},
      {"random:1:0.5:5,open=-6,destroy-returns", 3u, {}},
  };
  for (const Case& c : cases) {
    FaultPlan plan;
    std::string error;
    // Such rules are valid syntax and parse without error; whether they can act depends on the
    // stop limit too, which the parser is not given.
    ASSERT_TRUE(parseFaultRule(c.rules, plan, error)) << error;
    // The complete list is compared, in order, so a warning too many about the rule that does work
    // in a mixed list fails as well as a missing one.
    EXPECT_EQ(sim::unreachableRules(plan, c.stopAfter), c.warnings) << c.rules;
  }
}

} // namespace

// Every word of the table: each action on each target parses, or is refused only because the
// target lacks what the action needs; each kernel rule parses; all of them write back as parsed
// and appear in the help. A row whose value has no reader or writer fails here.
namespace table {

// Builds a sample rule part from a table entry, choosing the value's spelling by its kind. For
// kernel rules the result is compared with describe() directly, so these samples have to be in
// canonical form already.
std::string example(const sim::FaultWord& w) {
  using Value = sim::FaultWord::Value;
  const std::string name = w.name;
  // There is no default case, so compilers that check switches over enumerations can point out a
  // new kind of value that has no sample here.
  switch (w.value) {
    case Value::None: return name;
    case Value::Unsigned32: return name + "=7";
    case Value::OffsetMask: return name + "=3^0x5";
    case Value::Index:
    case Value::Iteration: return name + "#4";
    case Value::IterationDot: return name + "#4.2";
    // The value is negative because a queue creation result of 0 or above is refused.
    case Value::IndexSigned: return name + "#1=-3";
    case Value::Signed32: return name + "=-5";
    // Rate and iteration count are given although the rule may omit them, because describe()
    // writes them out and the sample must match its output.
    case Value::Seed: return name + ":9:0.5:2";
    case Value::CountTime: return name + "=3:250";
    case Value::Range: return name + "#0x100000-0x1FFFFF";
  }
  // Reached only by a value kind that has no case above, which then gets its bare name.
  return name;
}

TEST(FaultPlanTable, EveryActionTargetAndKernelRuleParsesAndWritesBack) {
  using Role = sim::FaultWord::Role;
  const std::string help = sim::faultSyntaxHelp();
  // Counts the accepted combinations, so that a table without actions or targets cannot pass by
  // skipping every check.
  int pairs = 0;
  for (const sim::FaultWord& w : sim::faultWords()) {
    EXPECT_NE(help.find(w.form), std::string::npos) << w.form;
    if (w.role == Role::Kernel) {
      FaultPlan plan;
      std::string error;
      ASSERT_TRUE(parseFaultRule(example(w), plan, error)) << example(w) << ": " << error;
      EXPECT_EQ(sim::describe(plan), example(w) + "\n");
    }
    if (w.role != Role::Action) continue;
    // Actions and targets are rows of the same table, told apart by role, so a row added for
    // either is combined with all rows of the other without touching this test.
    for (const sim::FaultWord& t : sim::faultWords()) {
      if (t.role != Role::Target) continue;
      const std::string rule = example(w) + "@" + example(t);
      FaultPlan plan;
      std::string error;
      // Each condition is an implication: an action that needs data fits only a target that
      // transfers some, and one that needs a completion only a target that has one. An action that
      // needs neither fits every target.
      const bool fits = (!w.data || t.data) && (!w.completion || t.completion);
      EXPECT_EQ(parseFaultRule(rule, plan, error), fits) << rule << ": " << error;
      if (!fits) {
        // A refusal must say which target was unsuitable, using the noun from the target's own
        // row.
        EXPECT_NE(error.find(t.noun), std::string::npos) << error;
        continue;
      }
      ++pairs;
      ASSERT_EQ(plan.drive.rules.size(), 1u) << rule;
      // The table stores plain integers, so this ties each row's code to the enumerator the parser
      // produces; the next check does the same for the target's kind.
      EXPECT_EQ(static_cast<int>(plan.drive.rules[0].action), w.code) << rule;
      EXPECT_EQ(static_cast<int>(plan.drive.rules[0].target.kind), t.code) << rule;
      FaultPlan again;
      const std::string described = sim::describe(plan);
      // The plan holds a single rule, so removing the last character removes the only newline and
      // leaves text the parser accepts.
      ASSERT_TRUE(parseFaultRule(described.substr(0, described.size() - 1), again, error)) << described << error;
      EXPECT_EQ(sim::describe(again), described) << rule;
    }
  }
  EXPECT_GT(pairs, 0);
}

} // namespace table
