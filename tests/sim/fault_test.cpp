// Each kind of injected fault as the master sees it, the selection of
// transactions by number, period and seeded chance, and recovery afterwards.
#include <gtest/gtest.h>

#include "dialogue_script.h"

namespace simtest {
namespace {

using oxak7::sim::FaultKind;
using oxak7::sim::FaultRule;
using oxak7::sim::ParseFaultRule;
using oxak7::sim::SimOptions;

// Runs a simulator with parsed fault rules and checks, through a scripted master, which reply of a
// dialogue a fault replaces and with what bytes. Each test fills SimOptions, starts a
// SimulatorOnPty and runs a dialogue from dialogue_script.h. A short time-out lets a silenced
// reply show up as an empty deviation, and the simulator's counters are read afterwards. The
// selection tests count answered STX transactions for a rule and seed, and the parser tests check
// which rule texts are refused and where their keys land in FaultRule. kDb10Data is the
// block-address data part for DB10 before doubling.
const Bytes kDb10Data{0x00, 0x10, 0x00, 0x70, 0x70, 0x41, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05};

// The fifth reply of a block-address dialogue as it goes out on the line: the data doubled, then
// DLE ETX.
Bytes Db10Line(Bytes data) { return Concat(Doubled(data), {0x10, 0x03}); }

struct FaultCase {
  const char* name;
  const char* rule;
  std::size_t matched;  // replies that still arrive as they should
  Bytes seen;           // what the master receives in place of the next one
};

class FaultKindTest : public ::testing::TestWithParam<FaultCase> {};

// A case's matched count equals its step less one: step 7 leaves six good replies. A rule with no
// step, such as wrong_data, is expected to hit the fifth reply, the data line.
TEST_P(FaultKindTest, MasterSeesTheFaultThenTheNextDialogueIsServed) {
  const auto& c = GetParam();
  SimOptions options;
  options.faults = {ParseFaultRule(c.rule)};
  SimulatorOnPty pty(std::move(options));
  // 150 ms is enough for a reply that comes. A silenced one ends with an empty deviation instead
  // of the default second's wait.
  const Outcome outcome = RunDialogue(*pty.master, BlockAddressDialogue(10, kDb10Data), 150);
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(outcome.matched, c.matched);
  EXPECT_EQ(outcome.deviating, c.seen);
  // After the fault the PLC drops the dialogue, so even the master's next acknowledgements get no
  // answer.
  EXPECT_EQ(pty.master->Drain(60), Bytes{}) << "the PLC says nothing more in that dialogue";
  const auto counters = pty.simulator->Counters();
  EXPECT_EQ(counters.faultsInjected, 1u);
  EXPECT_EQ(counters.dialoguesDropped, 1u);
  EXPECT_TRUE(RunDialogue(*pty.master, BlockAddressDialogue(10, kDb10Data)).complete);
  EXPECT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
  // tx=1 selects only the first transaction, so the served second dialogue adds no fault.
  EXPECT_EQ(pty.simulator->Counters().faultsInjected, 1u);
}

// Takes the bytes by value, so kDb10Data and lines built from it stay untouched.
Bytes WithByte(Bytes data, std::size_t index, std::uint8_t value) {
  data[index] = value;
  return data;
}

// In wrong_data the first data byte becomes 0x01, and in other_block byte 6, the block number
// 0x0A, becomes 0x0B.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FaultKindTest,
    ::testing::Values(FaultCase{"silent_step1", "silent:tx=1,step=1", 0, {}},
                      FaultCase{"silent_step2_for_0x1A", "silent:tx=1,step=2,fn=0x1A", 1, {}},
                      FaultCase{"silent_step7", "silent:tx=1,step=7", 6, {}},
                      FaultCase{"wrong_step1", "wrong:tx=1,step=1", 0, {0x10, 0x15}},
                      FaultCase{"wrong_step3", "wrong:tx=1,step=3", 2, {0x15, 0x10, 0x03}},
                      FaultCase{"wrong_step4", "wrong:tx=1,step=4", 3, {0x10, 0x15, 0x02}},
                      FaultCase{"wrong_data", "wrong:tx=1", 4, Db10Line(WithByte(kDb10Data, 0, 0x01))},
                      FaultCase{"wrong_step7", "wrong:tx=1,step=7", 6, {0x15, 0x10, 0x03}},
                      FaultCase{"short_step1", "short:tx=1,step=1", 0, {0x10}},
                      // 00 10 10 00 ... goes out as 00 10 00 00 ...
                      FaultCase{"corrupt_dle", "corrupt-dle:tx=1", 4, WithByte(Db10Line(kDb10Data), 2, 0x00)},
                      FaultCase{"other_block", "other-block:tx=1", 4, Db10Line(WithByte(kDb10Data, 6, 0x0B))}),
    [](const auto& info) { return std::string(info.param.name); });

// ShortReply's expected line: the full line less its last byte.
TEST(ShortReplyTest, DataLineLosesItsLastByte) {
  SimOptions options;
  options.faults = {ParseFaultRule("short:tx=1")};
  SimulatorOnPty pty(std::move(options));
  auto steps = BlockAddressDialogue(10, kDb10Data);
  // Receive returns what arrived within the time-out, so the deviation is the data line less its
  // last byte.
  const Outcome outcome = RunDialogue(*pty.master, steps, 150);
  Bytes expected = steps[4].expect;
  expected.pop_back();
  EXPECT_EQ(outcome.matched, 4u);
  EXPECT_EQ(outcome.deviating, expected);
}

TEST(CorruptDleTest, DataWithoutDleGetsALoneDle) {
  SimOptions options;
  options.faults = {ParseFaultRule("corrupt-dle:tx=1,fn=0x04")};
  SimulatorOnPty pty(std::move(options));
  // One word of value 0 at 0x0100 gives a data part of seven zero bytes, none of them a DLE to
  // corrupt, so the fault must make one.
  const Outcome outcome = RunDialogue(*pty.master, MemoryReadDialogue(0x0100, {0x0000}), 150);
  EXPECT_EQ(outcome.matched, 4u);
  // 00 00 00 00 00 00 00 10 03 with its first byte turned into a lone DLE.
  EXPECT_EQ(outcome.deviating, (Bytes{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x03}));
}

// Every transaction matches, but only the read (0x04) passes the function filter. The
// block-address (0x1A) and write (0x03) dialogues are served, and one fault is counted.
TEST(FaultFunctionTest, FunctionFilterSparesOtherFunctions) {
  SimOptions options;
  options.faults = {ParseFaultRule("wrong:every=1,fn=0x04")};
  SimulatorOnPty pty(std::move(options));
  EXPECT_TRUE(RunDialogue(*pty.master, BlockAddressDialogue(10, kDb10Data)).complete);
  EXPECT_TRUE(RunDialogue(*pty.master, MemoryWriteDialogue(0x0100, 7)).complete);
  EXPECT_FALSE(RunDialogue(*pty.master, MemoryReadDialogue(0x0100, {7}), 150).complete);
  EXPECT_EQ(pty.simulator->Counters().faultsInjected, 1u);
}

TEST(DelayFaultTest, ReplyComesLateAndTheDialogueGoesOn) {
  SimOptions options;
  options.faults = {ParseFaultRule("delay:tx=1,step=2,ms=300")};
  SimulatorOnPty pty(std::move(options));
  ASSERT_EQ(pty.master->Exchange({0x02}, 2), kDleAck);
  const auto sent = std::chrono::steady_clock::now();
  // The delayed reply is the STX answering the function byte, so it does not come within 150 ms.
  // It is then taken with a longer wait.
  EXPECT_EQ(pty.master->Exchange({0x1A}, 1, 150), Bytes{}) << "nothing within a short time-out";
  EXPECT_EQ(pty.master->Receive(1, 1000), Bytes{0x02});
  EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(280));
  auto steps = BlockAddressDialogue(10, kDb10Data);
  // The first two steps were exchanged by hand above; the rest of the dialogue runs from the DLE
  // ACK on.
  steps.erase(steps.begin(), steps.begin() + 2);
  EXPECT_TRUE(RunDialogue(*pty.master, steps).complete);
  EXPECT_TRUE(pty.simulator->WaitForCompleted(1, 1000));
}

TEST(WriteFaultTest, SilenceAfterTheCommitLeavesTheWordWritten) {
  // The write is taken on the master's DLE EOT, before DC2 DLE ETX.
  SimOptions options;
  // Step 5 is the DC2 DLE ETX after the write's DLE EOT. fn is given here in decimal.
  options.faults = {ParseFaultRule("silent:tx=1,step=5,fn=3")};
  SimulatorOnPty pty(std::move(options));
  const Outcome outcome = RunDialogue(*pty.master, MemoryWriteDialogue(0x0100, 0xBEEF), 150);
  EXPECT_EQ(outcome.matched, 4u);
  EXPECT_EQ(pty.simulator->ReadWord(0x0100), 0xBEEF);
  EXPECT_EQ(pty.simulator->Counters().writesCommitted, 1u);
  // The write is committed, yet the test expects memoryWrites to stay 0 because the dialogue never
  // finished.
  EXPECT_EQ(pty.simulator->Counters().memoryWrites, 0u);
}

// Which of `count` transactions of one STX each were answered (true) or
// met with silence (false).
std::vector<bool> AnsweredPattern(std::vector<FaultRule> rules, std::uint64_t seed, int count) {
  SimOptions options;
  options.faults = std::move(rules);
  options.seed = seed;
  SimulatorOnPty pty(std::move(options));
  std::vector<bool> answered;
  for (int i = 0; i < count; ++i) {
    // Silence is told from a reply that a busy machine holds back by waiting long.
    const Bytes reply = pty.master->Exchange({0x02}, 2, 500);
    answered.push_back(reply == kDleAck);
    // A NAK ends any dialogue the STX opened, and the short drain drops a late DLE ACK so it is
    // not mistaken for the next reply.
    pty.master->Send({0x15});  // end the dialogue the PLC may have begun
    pty.master->Drain(10);
  }
  return answered;
}

// every=3 silences the third and sixth of seven transactions.
TEST(FaultSelectionTest, EveryNthTransaction) {
  const auto pattern = AnsweredPattern({ParseFaultRule("silent:every=3,step=1")}, 1, 7);
  EXPECT_EQ(pattern, (std::vector<bool>{true, true, false, true, true, false, true}));
}

// tx=2 silences the second transaction only.
TEST(FaultSelectionTest, OneTransactionByNumber) {
  const auto pattern = AnsweredPattern({ParseFaultRule("silent:tx=2,step=1")}, 1, 4);
  EXPECT_EQ(pattern, (std::vector<bool>{true, false, true, true}));
}

// The same seed must repeat the choice. p=0.5 over 16 transactions should give some silences but
// not all, and seeds 42 and 43 are expected to differ.
TEST(FaultSelectionTest, RandomChoiceIsRepeatableForASeed) {
  const auto rules = std::vector<FaultRule>{ParseFaultRule("silent:p=0.5,step=1")};
  const auto first = AnsweredPattern(rules, 42, 16);
  EXPECT_EQ(AnsweredPattern(rules, 42, 16), first);
  const auto silences = std::count(first.begin(), first.end(), false);
  EXPECT_GT(silences, 0);
  EXPECT_LT(silences, 16);
  EXPECT_NE(AnsweredPattern(rules, 43, 16), first) << "another seed, another choice (fixed for these seeds)";
}

TEST(FaultSelectionTest, SetFaultsRestartsTheNumbering) {
  SimulatorOnPty pty;
  EXPECT_EQ(pty.master->Exchange({0x02}, 2, 60), kDleAck);
  pty.master->Send({0x15});
  // The first STX was transaction 1 with no rules; after SetFaults the next STX counts as
  // transaction 1 again and is silenced.
  pty.simulator->SetFaults({ParseFaultRule("silent:tx=1,step=1")}, 1);
  EXPECT_EQ(pty.master->Exchange({0x02}, 2, 60), Bytes{});
  EXPECT_EQ(pty.master->Exchange({0x02}, 2, 60), kDleAck);
  EXPECT_EQ(pty.simulator->Counters().faultsInjected, 1u);
}

struct BadRule {
  const char* text;
};
class FaultRuleTextTest : public ::testing::TestWithParam<BadRule> {};
TEST_P(FaultRuleTextTest, IsRefused) { EXPECT_THROW(ParseFaultRule(GetParam().text), std::invalid_argument); }
// step 7 is accepted above while 0 and 8 are refused. refuse-write needs a word and takes no step
// or fn of its own, and word is refused for other kinds.
INSTANTIATE_TEST_SUITE_P(Refused, FaultRuleTextTest,
                         ::testing::Values(BadRule{"loud:tx=1"}, BadRule{"silent"}, BadRule{"silent:tx=1,step=8"},
                                           BadRule{"silent:tx=1,step=0"}, BadRule{"silent:p=1.5"},
                                           BadRule{"silent:tx=-1"}, BadRule{"silent:tx=1,colour=red"},
                                           BadRule{"delay:tx=1,ms"}, BadRule{"silent:word=5"}, BadRule{"refuse-write"},
                                           BadRule{"refuse-write:word=0x10000"}, BadRule{"refuse-write:word=5,step=5"},
                                           BadRule{"refuse-write:word=5,fn=0x04"}));

// Keys may come in any order; each lands in its own FaultRule field.
TEST(FaultRuleTextTest, ReadsEveryKey) {
  const FaultRule rule = ParseFaultRule("delay:step=2,tx=3,every=4,p=0.25,fn=0x04,ms=800");
  EXPECT_EQ(rule.kind, FaultKind::Delay);
  EXPECT_EQ(rule.step, 2);
  EXPECT_EQ(rule.transaction, 3u);
  EXPECT_EQ(rule.every, 4u);
  EXPECT_DOUBLE_EQ(rule.probability, 0.25);
  EXPECT_EQ(rule.function, std::optional<std::uint8_t>(0x04));
  EXPECT_EQ(rule.delayMs, 800u);
  // refuse-write without step or fn still gets step 4 and function 0x03, the write.
  const FaultRule refuse = ParseFaultRule("refuse-write:word=0xFFF9");
  EXPECT_EQ(refuse.kind, FaultKind::RefuseWrite);
  EXPECT_EQ(refuse.word, std::optional<std::uint16_t>(0xFFF9));
  EXPECT_EQ(refuse.step, 4);
  EXPECT_EQ(refuse.function, std::optional<std::uint8_t>(0x03));
}

}  // namespace
}  // namespace simtest
