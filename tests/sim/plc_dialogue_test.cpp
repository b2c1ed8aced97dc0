// The PLC's dialogue on its own, without a terminal or a clock: the master's
// bytes go in, the replies that come out are checked byte for byte, for
// valid transactions, malformed frames and every kind of planned fault.
#include <gtest/gtest.h>

#include "dialogue_script.h"
#include "plc_dialogue.h"

namespace simtest {
namespace {

using oxak7::sim::FaultPlan;
using oxak7::sim::ParseFaultRule;
using oxak7::sim::PlcActions;
using oxak7::sim::PlcDialogue;

// What the PLC answered to some bytes of the master.
struct Answer {
  Bytes line;  // the replies' bytes, joined
  // Counts only the actions that carry a reply, whether or not their line is empty.
  std::size_t replies = 0;
  unsigned delayMs = 0;  // summed extra pauses
  // Holds the trace of every action, including those without a reply.
  std::vector<std::string> trace;
};

// Feeds the bytes one at a time, as a serial line would deliver them, and joins everything that
// the Receive calls returned.
Answer Feed(PlcDialogue& dialogue, const Bytes& bytes) {
  Answer answer;
  auto take = [&](const PlcActions& actions) {
    for (const auto& action : actions) {
      answer.trace.push_back(action.trace);
      // Actions without a reply still leave their trace above, but add no bytes, count or delay.
      if (!action.reply) continue;
      ++answer.replies;
      answer.delayMs += action.delayMs;
      answer.line.insert(answer.line.end(), action.line.begin(), action.line.end());
    }
  };
  for (auto byte : bytes) take(dialogue.Receive(byte));
  return answer;
}

// Runs the steps; the number of replies that matched and the first that did not.
Outcome Serve(PlcDialogue& dialogue, const std::vector<Step>& steps) {
  Outcome outcome;
  for (const auto& step : steps) {
    const Answer answer = Feed(dialogue, step.send);
    // Stops at the first step whose joined reply differs. `complete` stays false, and `matched`
    // counts the steps before it.
    if (answer.line != step.expect) {
      outcome.deviating = answer.line;
      return outcome;
    }
    ++outcome.matched;
  }
  // Reached only when every step matched.
  outcome.complete = true;
  return outcome;
}

// The expected DB10 lookup data, before DLE doubling. Bytes 1 and 2 hold the start 0x1000, byte 6
// holds the block number 10, and the last two hold 0x0105 = 256 + 5, the header length for a
// 256-word block.
const Bytes kDb10Data{0x00, 0x10, 0x00, 0x70, 0x70, 0x41, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x01, 0x05};

// ---- Valid transactions -------------------------------------------------

struct Transaction {
  const char* name;
  std::vector<Step> steps;
  // The expected counts of block lookups, memory reads and memory writes after the one
  // transaction.
  std::uint64_t lookups, reads, writes;
};

class ValidTransactionTest : public ::testing::TestWithParam<Transaction> {};

TEST_P(ValidTransactionTest, EveryReplyAsExpected) {
  const auto& c = GetParam();
  PlcDialogue dialogue;
  // Fills 0x4000 to 0x40FE with the same values that Words255 yields. The cast wraps: for i = 254
  // the value is 0x0F00 + 0xFEFE = 0x10DFE, which is stored as 0x0DFE.
  for (std::uint16_t i = 0; i < 255; ++i) {
    dialogue.Image().SetWord(static_cast<std::uint16_t>(0x4000 + i), static_cast<std::uint16_t>(0x0F00 + i * 0x0101));
  }
  const Outcome outcome = Serve(dialogue, c.steps);
  EXPECT_TRUE(outcome.complete) << "reply " << outcome.matched + 1 << " deviated";
  // A finished transaction leaves the PLC waiting for the next STX.
  EXPECT_FALSE(dialogue.InDialogue());
  const auto& counters = dialogue.Counters();
  // Each case is exactly one transaction, so each counter is 0 or 1.
  EXPECT_EQ(counters.transactionsStarted, 1u);
  EXPECT_EQ(counters.transactionsCompleted, 1u);
  EXPECT_EQ(counters.blockLookups, c.lookups);
  EXPECT_EQ(counters.memoryReads, c.reads);
  EXPECT_EQ(counters.memoryWrites, c.writes);
  EXPECT_EQ(counters.dialoguesDropped, 0u);
}

// Must produce the same values as the loop in EveryReplyAsExpected, or read_255_words cannot
// match.
std::vector<std::uint16_t> Words255() {
  std::vector<std::uint16_t> words;
  for (std::uint16_t i = 0; i < 255; ++i) words.push_back(static_cast<std::uint16_t>(0x0F00 + i * 0x0101));
  return words;
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, ValidTransactionTest,
    ::testing::Values(
        // Address 0x1000 travels as 10 10 00; header length 256 + 5 words.
        Transaction{"lookup_DB10", BlockAddressDialogue(10, kDb10Data), 1, 0, 0},
        // Block number, address and header length all carry a DLE.
        Transaction{"lookup_DB16_dle_everywhere",
                    BlockAddressDialogue(16, {0x00, 0x20, 0x10, 0x70, 0x70, 0x41, 0x10, 0, 0, 0, 0, 0x00, 0x10}), 1, 0,
                    0},
        Transaction{"lookup_unknown_DB99_zero_header", BlockAddressDialogue(99, Bytes(13, 0x00)), 1, 0, 0},
        Transaction{"read_dle_rich_words",
                    MemoryReadDialogue(0x1000, {0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF}), 0, 1,
                    0},
        Transaction{"read_255_words", MemoryReadDialogue(0x4000, Words255()), 0, 1, 0},
        // DB20 starts at 0xFFF8: its words 6 to 9 lie at 0xFFFE, 0xFFFF, 0x0000, 0x0001.
        Transaction{"read_wraps_at_top", MemoryReadDialogue(0xFFFE, {0x2006, 0x2007, 0x2008, 0x2009}), 0, 1, 0},
        // Payload 10 10 00 10 goes out as 10 10 10 10 00 10 10.
        Transaction{"write_dle_address_and_value", MemoryWriteDialogue(0x1010, 0x0010), 0, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A write is applied when DLE EOT arrives, but it counts as a completed memory write only after
// the master's last DLE ACK.
TEST(DialogueWriteTest, WordIsTakenOnDleEotAndReadsBack) {
  PlcDialogue dialogue;
  auto steps = MemoryWriteDialogue(0x1010, 0x0010);
  // The first four steps run up to and including the master's DLE EOT.
  const Outcome upToEot = Serve(dialogue, {steps.begin(), steps.begin() + 4});
  ASSERT_TRUE(upToEot.complete);
  EXPECT_EQ(dialogue.Image().Word(0x1010), 0x0010);
  EXPECT_EQ(dialogue.Counters().writesCommitted, 1u);
  EXPECT_EQ(dialogue.Counters().memoryWrites, 0u) << "not complete before the last acknowledgement";
  ASSERT_TRUE(Serve(dialogue, {steps.begin() + 4, steps.end()}).complete);
  EXPECT_EQ(dialogue.Counters().memoryWrites, 1u);
  // A read of the same address returns the committed value.
  EXPECT_TRUE(Serve(dialogue, MemoryReadDialogue(0x1010, {0x0010})).complete);
}

TEST(DialogueWriteTest, SeveralWordsInOnePayload) {
  PlcDialogue dialogue;
  // The payload is the address 0x0100 followed by the words 0x1111 and 0x2222, big-endian.
  auto steps = Opening(0x03, {0x01, 0x00, 0x11, 0x11, 0x22, 0x22});
  // The master's DLE ACK is answered with DC2 DLE ETX, and the final DLE ACK gets no reply.
  steps.push_back({kDleAck, {0x12, 0x10, 0x03}});
  steps.push_back({kDleAck, {}});
  ASSERT_TRUE(Serve(dialogue, steps).complete);
  EXPECT_EQ(dialogue.Image().Word(0x0100), 0x1111);
  EXPECT_EQ(dialogue.Image().Word(0x0101), 0x2222);
}

// ---- Malformed frames ---------------------------------------------------

// After input it does not expect, the PLC says nothing more and starts over
// at the next STX.
struct MalformedCase {
  const char* name;
  Bytes before;  // the master's bytes up to the disturbance
  Bytes disturbance;
  Bytes answer;  // what the PLC says to the disturbance
  // The expected dialoguesDropped count: 0 when the bytes arrive while no dialogue is open.
  std::uint64_t dropped;
};

class MalformedFrameTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedFrameTest, DialogueIsDroppedAndTheNextOneServed) {
  const auto& c = GetParam();
  PlcDialogue dialogue;
  Feed(dialogue, c.before);
  // The disturbance gets no reply, except for an STX, which the PLC answers with DLE ACK.
  EXPECT_EQ(Feed(dialogue, c.disturbance).line, c.answer);
  EXPECT_EQ(dialogue.Counters().dialoguesDropped, c.dropped);
  auto steps = MemoryReadDialogue(0x1000, {0x1010});
  if (dialogue.InDialogue()) steps.erase(steps.begin());  // the disturbance was an STX that began one
  EXPECT_TRUE(Serve(dialogue, steps).complete);
  // Whatever went before, the following read must go through on its own.
  EXPECT_EQ(dialogue.Counters().transactionsCompleted, 1u);
}

// These are the master's bytes that bring a dialogue for `function` to the point where its payload
// is expected.
Bytes Opened(std::uint8_t function) { return {0x02, function, 0x10, 0x06, 0x10, 0x06}; }

INSTANTIATE_TEST_SUITE_P(
    Dialogue, MalformedFrameTest,
    ::testing::Values(MalformedCase{"nak_for_dle_ack", {0x02, 0x04}, {0x10, 0x15}, {}, 1},
                      MalformedCase{"unknown_function", {0x02}, {0x05}, {}, 1},
                      MalformedCase{"byte_other_than_dle_ack", {0x02, 0x04}, {0x16}, {}, 1},
                      MalformedCase{"dle_then_other_byte_in_payload", Opened(0x04), {0x01, 0x10, 0x05}, {}, 1},
                      MalformedCase{"read_payload_too_short", Opened(0x04), {0x01, 0x00, 0x01, 0x10, 0x04}, {}, 1},
                      MalformedCase{"lookup_payload_too_long", Opened(0x1A), {0x01, 0x0A, 0x00, 0x10, 0x04}, {}, 1},
                      MalformedCase{
                          "write_payload_odd_length", Opened(0x03), {0x01, 0x00, 0x12, 0x34, 0x56, 0x10, 0x04}, {}, 1},
                      MalformedCase{"payload_longer_than_64_bytes", Opened(0x03), Bytes(65, 0x01), {}, 1},
                      MalformedCase{"stx_mid_dialogue_restarts", {0x02, 0x04, 0x10, 0x06}, {0x02}, kDleAck, 1},
                      MalformedCase{"garbage_while_idle", {}, {0x00, 0xFF, 0x10, 0x06}, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes received while idle are held and counted only when FlushGarbage runs or an STX arrives.
// The first three are counted on the flush, and 0x07 is counted when the STX comes, giving 4.
TEST(DialogueGarbageTest, DrainedBytesAreCountedWhenTheLineFallsQuietOrAtStx) {
  PlcDialogue dialogue;
  Feed(dialogue, {0x00, 0xFF, 0x15});
  EXPECT_TRUE(dialogue.HoldsGarbage());
  const auto flushed = dialogue.FlushGarbage();
  ASSERT_EQ(flushed.size(), 1u);
  EXPECT_EQ(flushed[0].trace, "-> 00 FF 15 (drained while waiting for STX)");
  EXPECT_EQ(dialogue.Counters().garbageBytes, 3u);
  Feed(dialogue, {0x07});
  EXPECT_EQ(Feed(dialogue, {0x02}).line, kDleAck);
  EXPECT_EQ(dialogue.Counters().garbageBytes, 4u);
}

// Expire drops only an open dialogue. While idle it returns no actions and counts nothing.
TEST(DialogueExpiryTest, SilentMasterLosesTheDialogueOnlyInsideOne) {
  PlcDialogue dialogue;
  EXPECT_TRUE(dialogue.Expire("quiet").empty()) << "nothing to drop while idle";
  Feed(dialogue, {0x02, 0x04});
  ASSERT_TRUE(dialogue.InDialogue());
  const auto dropped = dialogue.Expire("master silent for 50 ms");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].trace, "!! dialogue dropped: master silent for 50 ms; waiting for STX");
  EXPECT_FALSE(dialogue.InDialogue());
  EXPECT_EQ(dialogue.Counters().dialoguesDropped, 1u);
}

// ---- The fault plan's effects -------------------------------------------

Bytes Db10Line(Bytes data) { return Concat(Doubled(data), {0x10, 0x03}); }
// Returns a copy of data with one byte replaced.
Bytes WithByte(Bytes data, std::size_t index, std::uint8_t value) {
  data[index] = value;
  return data;
}
// Returns a copy of data without its last byte.
Bytes WithoutLast(Bytes data) {
  data.pop_back();
  return data;
}

struct FaultEffect {
  const char* name;
  const char* rule;
  std::size_t matched;  // replies of a DB10 lookup that still come as they should
  Bytes seen;           // what comes in place of the next one
  // When false, the fault also ends the dialogue and adds one to dialoguesDropped.
  bool goesOn;          // the dialogue continues behind the fault
  // The expected sum of the extra pauses on the faulted reply.
  unsigned delayMs;
};

class FaultEffectTest : public ::testing::TestWithParam<FaultEffect> {};

TEST_P(FaultEffectTest, ReplyIsChangedAsTheRuleSays) {
  const auto& c = GetParam();
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule(c.rule)}));
  const auto steps = BlockAddressDialogue(10, kDb10Data);
  std::size_t matched = 0;
  Answer faulted;
  for (const auto& step : steps) {
    const Answer answer = Feed(dialogue, step.send);
    // A reply counts as faulted if its bytes differ or it carries a pause. So a delay fault whose
    // bytes are correct, like delay_step2, is still caught.
    if (answer.line != step.expect || answer.delayMs != 0) {
      faulted = answer;
      break;
    }
    ++matched;
  }
  EXPECT_EQ(matched, c.matched);
  EXPECT_EQ(faulted.line, c.seen);
  EXPECT_EQ(faulted.delayMs, c.delayMs);
  EXPECT_EQ(dialogue.InDialogue(), c.goesOn);
  EXPECT_EQ(dialogue.Counters().faultsInjected, 1u);
  EXPECT_EQ(dialogue.Counters().dialoguesDropped, c.goesOn ? 0u : 1u);
  // A dropped dialogue leaves the PLC silent until the next STX, and a whole new lookup then
  // succeeds.
  if (!c.goesOn) {
    // The PLC says nothing more in that dialogue, and serves the next one.
    EXPECT_EQ(Feed(dialogue, kDleAck).replies, 0u);
    EXPECT_TRUE(Serve(dialogue, steps).complete);
  }
}

// Rules without a step hit the data reply, which comes after four matched replies. short_data
// loses the reply's final ETX.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, FaultEffectTest,
    ::testing::Values(
        FaultEffect{"silent_step1", "silent:tx=1,step=1", 0, {}, false, 0},
        FaultEffect{"silent_step2_for_0x1A", "silent:tx=1,step=2,fn=0x1A", 1, {}, false, 0},
        FaultEffect{"silent_step7", "silent:tx=1,step=7", 6, {}, false, 0},
        FaultEffect{"wrong_step1", "wrong:tx=1,step=1", 0, {0x10, 0x15}, false, 0},
        FaultEffect{"wrong_step3", "wrong:tx=1,step=3", 2, {0x15, 0x10, 0x03}, false, 0},
        FaultEffect{"wrong_step4", "wrong:tx=1,step=4", 3, {0x10, 0x15, 0x02}, false, 0},
        FaultEffect{"wrong_data", "wrong:tx=1", 4, Db10Line(WithByte(kDb10Data, 0, 0x01)), false, 0},
        FaultEffect{"short_step1", "short:tx=1,step=1", 0, {0x10}, false, 0},
        FaultEffect{"short_data", "short:tx=1", 4, WithoutLast(Db10Line(kDb10Data)), false, 0},
        // 00 10 10 00 ... goes out as 00 10 00 00 ...
        FaultEffect{"corrupt_dle", "corrupt-dle:tx=1", 4, WithByte(Db10Line(kDb10Data), 2, 0x00), false, 0},
        FaultEffect{"other_block", "other-block:tx=1", 4, Db10Line(WithByte(kDb10Data, 6, 0x0B)), false, 0},
        FaultEffect{"delay_step2", "delay:tx=1,step=2,ms=300", 1, {0x02}, true, 300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultEffectTest, CorruptDleWithoutADleGivesALoneDle) {
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule("corrupt-dle:tx=1,fn=0x04")}));
  const auto steps = MemoryReadDialogue(0x0100, {0x0000});
  // The first four replies are served normally, and the fault hits the data reply.
  ASSERT_TRUE(Serve(dialogue, {steps.begin(), steps.begin() + 4}).complete);
  // Word 0x0000 has no DLE whose doubling could be broken, so the faulted reply instead starts
  // with a DLE that no second DLE follows.
  EXPECT_EQ(Feed(dialogue, kDleAck).line, (Bytes{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x03}));
}

TEST(FaultEffectTest, FunctionFilterSparesOtherFunctions) {
  // fn=0x04 limits the rule to reads. The lookup and the write pass, and only the read is faulted,
  // once.
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule("wrong:every=1,fn=0x04")}));
  EXPECT_TRUE(Serve(dialogue, BlockAddressDialogue(10, kDb10Data)).complete);
  EXPECT_TRUE(Serve(dialogue, MemoryWriteDialogue(0x0100, 7)).complete);
  EXPECT_FALSE(Serve(dialogue, MemoryReadDialogue(0x0100, {7})).complete);
  EXPECT_EQ(dialogue.Counters().faultsInjected, 1u);
}

// The write is applied at DLE EOT, before reply 5, so silencing reply 5 keeps the word but leaves
// the write uncompleted.
TEST(FaultEffectTest, SilenceAfterTheCommitLeavesTheWordWritten) {
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule("silent:tx=1,step=5,fn=3")}));
  const Outcome outcome = Serve(dialogue, MemoryWriteDialogue(0x0100, 0xBEEF));
  EXPECT_EQ(outcome.matched, 4u);
  EXPECT_EQ(dialogue.Image().Word(0x0100), 0xBEEF);
  EXPECT_EQ(dialogue.Counters().writesCommitted, 1u);
  EXPECT_EQ(dialogue.Counters().memoryWrites, 0u);
}

// A refused write is not applied and is answered DLE NAK STX after its
// payload; with `word`, every write that covers the word is refused, every
// other write and every read goes through.
TEST(FaultEffectTest, RefuseWriteKeepsTheWordAndSparesTheOthers) {
  struct Write {
    const char* what;
    Bytes payload;  // address, then words
    bool refused;
  };
  // "two words over it" starts at 0xFFF8, so its second word is 0xFFF9 and the whole write is
  // refused.
  const Write writes[] = {
      {"the word", {0xFF, 0xF9, 0xBE, 0xEF}, true},
      {"the word again (a master that tries again)", {0xFF, 0xF9, 0xBE, 0xEF}, true},
      {"the word before it", {0xFF, 0xF8, 0x12, 0x34}, false},
      {"the word after it", {0xFF, 0xFA, 0x12, 0x34}, false},
      {"two words over it", {0xFF, 0xF8, 0x11, 0x11, 0x22, 0x22}, true},
  };
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule("refuse-write:word=0xFFF9")}));
  std::uint64_t refused = 0;
  for (const auto& write : writes) {
    SCOPED_TRACE(write.what);
    // The first two payload bytes are the big-endian start address.
    const auto address = static_cast<std::uint16_t>(write.payload[0] << 8 | write.payload[1]);
    std::vector<std::uint16_t> before;
    // Keeps the words as they were, so a refused write can be shown to have changed nothing.
    for (std::size_t i = 2; i < write.payload.size(); i += 2) {
      before.push_back(dialogue.Image().Word(static_cast<std::uint16_t>(address + (i - 2) / 2)));
    }
    auto steps = Opening(0x03, write.payload);
    steps.push_back({kDleAck, {0x12, 0x10, 0x03}});
    steps.push_back({kDleAck, {}});
    const Outcome outcome = Serve(dialogue, steps);
    EXPECT_EQ(outcome.complete, !write.refused);
    for (std::size_t i = 2; i < write.payload.size(); i += 2) {
      const auto word = static_cast<std::uint16_t>(write.payload[i] << 8 | write.payload[i + 1]);
      EXPECT_EQ(dialogue.Image().Word(static_cast<std::uint16_t>(address + (i - 2) / 2)),
                write.refused ? before[(i - 2) / 2] : word);
    }
    if (write.refused) {
      ++refused;
      // Three replies match, then DLE NAK STX comes in place of the next reply.
      EXPECT_EQ(outcome.matched, 3u);
      EXPECT_EQ(outcome.deviating, (Bytes{0x10, 0x15, 0x02}));
      EXPECT_FALSE(dialogue.InDialogue());
    }
  }
  EXPECT_EQ(dialogue.Counters().faultsInjected, refused);
  // Five writes with three refused leave two committed.
  EXPECT_EQ(dialogue.Counters().writesCommitted, std::size(writes) - refused);
  // 0xFFF9 is word 1 of DB20, which starts at 0xFFF8, and a read of it is still served.
  EXPECT_TRUE(Serve(dialogue, MemoryReadDialogue(0xFFF9, {0x2001})).complete) << "reads are not refused";
}

// Which of `count` single-STX transactions a plan lets through.
struct SelectionCase {
  const char* name;
  const char* rule;
  std::uint64_t seed;
  std::vector<bool> answered;
};

class FaultSelectionPlanTest : public ::testing::TestWithParam<SelectionCase> {};

// Each transaction is a lone STX, and it counts as let through when the PLC answers DLE ACK.
TEST_P(FaultSelectionPlanTest, PicksTheTransactions) {
  const auto& c = GetParam();
  PlcDialogue dialogue(oxak7::sim::DefaultImage(), FaultPlan({ParseFaultRule(c.rule)}, c.seed));
  std::vector<bool> answered;
  for (std::size_t i = 0; i < c.answered.size(); ++i) {
    answered.push_back(Feed(dialogue, {0x02}).line == kDleAck);
    // The NAK closes any dialogue the STX opened, so every STX starts a new transaction.
    Feed(dialogue, {0x15});  // ends the dialogue the PLC may have begun
  }
  EXPECT_EQ(answered, c.answered);
}

// every=3 silences transactions 3 and 6, tx=2 silences only the second, and p=1 silences all.
INSTANTIATE_TEST_SUITE_P(
    Dialogue, FaultSelectionPlanTest,
    ::testing::Values(
        SelectionCase{"every_third", "silent:every=3,step=1", 1, {true, true, false, true, true, false, true}},
        SelectionCase{"second_only", "silent:tx=2,step=1", 1, {true, false, true, true}},
        SelectionCase{"always", "silent:p=1,step=1", 7, {false, false, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// With p=0.5 the choice is random. Reset with the same rules and seed must repeat the same 16
// choices, and seed 42 must fire some of them but not all.
TEST(FaultSelectionPlanTest, ResetRestartsNumberingAndGenerator) {
  FaultPlan plan({ParseFaultRule("silent:p=0.5,step=1")}, 42);
  std::vector<bool> first, again;
  for (int i = 0; i < 16; ++i) {
    plan.BeginTransaction();
    first.push_back(plan.At(1, std::nullopt, false).has_value());
  }
  // Restarts the transaction numbering and the random generator from seed 42.
  plan.Reset({ParseFaultRule("silent:p=0.5,step=1")}, 42);
  for (int i = 0; i < 16; ++i) {
    plan.BeginTransaction();
    again.push_back(plan.At(1, std::nullopt, false).has_value());
  }
  EXPECT_EQ(again, first);
  const auto fired = std::count(first.begin(), first.end(), true);
  EXPECT_GT(fired, 0);
  EXPECT_LT(fired, 16);
}

}  // namespace
}  // namespace simtest
