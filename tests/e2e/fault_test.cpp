// Retries, breaks and failures of reads and writes against a simulated PLC
// that misbehaves on demand. The breaks and read time-outs run in real time:
// durations are checked with generous bounds.
#include <gtest/gtest.h>

#include <string>

#include "one_station_fixture.h"

namespace e2e {
namespace {

using oxak7::sim::FaultRule;
using oxak7::sim::ParseFaultRule;
using oxak7::sim::SimOptions;

// Starts from default SimOptions and appends one parsed rule per string, in the order given; every
// other option keeps its default.
SimOptions WithFaults(std::initializer_list<const char*> rules) {
  SimOptions options;
  for (const char* rule : rules) options.faults.push_back(ParseFaultRule(rule));
  return options;
}

// The count is the number of failed attempts before the last one: success at attempt 2 logs 1, at
// attempt 3 logs 2, and five failed attempts log 4.
std::string Retries(int count) { return "OXAK7> DoRead(), # of retries : " + std::to_string(count); }

// One parameter set: a rule that spoils only the first attempt, and the exact level-8 line the
// driver must log for it.
struct FirstAttemptFault {
  const char* name;
  const char* rule;  // transaction 1 is the block lookup, 2 the memory read
  const char* line;  // what the driver reports for attempt 1
};

class FirstAttemptFaultTest : public OneStationTest, public ::testing::WithParamInterface<FirstAttemptFault> {};

// The read must give the unfaulted image value, log the fault once, log one retry, and show no
// second-attempt error. The rule must fire exactly once.
TEST_P(FirstAttemptFaultTest, ReadSucceedsAtTheSecondAttempt) {
  const auto& c = GetParam();
  Start(WithFaults({c.rule}));
  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(10, 0, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1010);
  EXPECT_EQ(Log().CountLines(c.line, 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines(Retries(1), 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountContaining("(r=2)"), 0) << Log().Dump();
  EXPECT_EQ(sim->Counters().faultsInjected, 1u);
}

// The lambda names each instance after its name field, so a failure reports, for example,
// Kinds/FirstAttemptFaultTest.ReadSucceedsAtTheSecondAttempt/nak_lookup. Not every expected line
// carries an attempt number: the corrupt-DLE report has none.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FirstAttemptFaultTest,
    ::testing::Values(
        FirstAttemptFault{"silent_lookup", "silent:tx=1,step=1", "OXAK7> ReadDBAddr() Receive() error #1 (r=1)"},
        FirstAttemptFault{"nak_lookup", "wrong:tx=1,step=1", "OXAK7> ...Waited for DLE ACK but got 10 15 (r=1)"},
        FirstAttemptFault{"short_syn", "short:tx=1,step=3", "OXAK7> ReadDBAddr() Receive() error #3 (r=1)"},
        FirstAttemptFault{"corrupt_dle_in_header", "corrupt-dle:tx=1",
                          "OXAK7> ReceiveDupDLE() error reading duplicated DLE"},
        FirstAttemptFault{"other_block", "other-block:tx=1", "OXAK7> ReadDBAddr() wrong reply(0) #5 (r=1)"},
        FirstAttemptFault{"wrong_data", "wrong:tx=2", "OXAK7> ReadFromToAddr() wrong reply #5 (r=1)"},
        FirstAttemptFault{"silent_data", "silent:tx=2", "OXAK7> ReadFromToAddr() Receive() error #5.1 (r=1)"},
        FirstAttemptFault{"short_closing", "short:tx=2,step=7", "OXAK7> ReadFromToAddr() Receive() error #7 (r=1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Transactions 1 and 2 are the first two attempts, so only attempt 3 gets through. The duration
// must cover two read time-outs plus one break.
TEST_F(OneStationTest, ReadSucceedsAtTheThirdAttemptAfterTheBreak) {
  Start(WithFaults({"silent:tx=1,step=2", "silent:tx=2,step=2"}));
  std::uint16_t value = 0;
  const double ms = MillisecondsOf([&] { ASSERT_EQ(station->ReadSingle(10, 1, -1, value), OXA_DONE) << Log().Dump(); });
  EXPECT_EQ(value, 0x1003);
  EXPECT_GE(ms, kBreakMs + 2 * kReadTimeoutMs);
  EXPECT_LT(ms, 4000.0);
  EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #2 (r=1)", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #2 (r=2)", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines(Retries(2), 8), 1) << Log().Dump();
  // Exactly three lines: the two Receive() errors and the retries line. A successful read logs no
  // result line.
  EXPECT_EQ(Log().Lines().size(), 3u) << Log().Dump();
}

// With every=1 each attempt's first transaction stays silent. The duration must cover five read
// time-outs plus one break.
TEST_F(OneStationTest, ReadFailsAfterFiveSilentAttempts) {
  Start(WithFaults({"silent:every=1,step=1"}));
  std::uint16_t values[2] = {0xA5A5, 0x5A5A};
  GateTransfer transfer = MakeTransfer(10, 0, -1, values);
  std::int32_t result = -1;
  const double ms = MillisecondsOf([&] { result = station->Call(OXA_SINGLE_READ, &transfer); });
  EXPECT_EQ(result, OXA_FAILED);
  EXPECT_EQ(values[1], 0x5A5A) << "a failed read leaves the value buffer alone";
  EXPECT_GE(ms, kBreakMs + 5 * kReadTimeoutMs);
  EXPECT_LT(ms, 5000.0);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #1 (r=" + std::to_string(attempt) + ")", 8), 1)
        << Log().Dump();
  }
  // Seven lines: the five errors at indices 0 to 4, the retries line at 5 and the result line at
  // 6.
  const auto lines = Log().Lines();
  ASSERT_EQ(lines.size(), 7u) << Log().Dump();
  EXPECT_EQ(lines[5].text, Retries(4));
  EXPECT_EQ(lines[6].text, "OXAK7> Single Read() , ret val is 2");
  EXPECT_EQ(lines[6].level, 8);
  // Five transactions means one per attempt: no attempt got past its first transaction.
  EXPECT_EQ(sim->Counters().transactionsStarted, 5u);
}

// The fixture's unfaulted simulator has no DB99. Every attempt's lookup is answered with a wrong
// reply, so the words stay untouched and no memory read ever starts.
TEST_F(OneStationTest, BlockReadOfAnUnknownBlockFailsInAllAttempts) {
  std::vector<std::uint16_t> words(3, 0x7777);
  EXPECT_EQ(station->ReadBlock(99, 0, words), OXA_FAILED);
  EXPECT_EQ(words, std::vector<std::uint16_t>(3, 0x7777));
  EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() wrong reply(0) #5 (r=5)", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines(Retries(4), 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountLines("OXAK7> BlockRead(), ret val is 2", 8), 1) << Log().Dump();
  EXPECT_EQ(sim->Counters().unknownBlocks, 5u);
  EXPECT_EQ(sim->Counters().memoryReads, 0u);
}

// The PLC has taken the word when its closing reply goes wrong: the next
// attempt writes it again.
TEST_F(OneStationTest, WriteIsRepeatedWhenTheClosingReplyIsWrong) {
  // The fault spoils only transaction 2, the second attempt's own transaction.
  Start(WithFaults({"wrong:tx=2,step=5,fn=0x03"}));
  ASSERT_EQ(station->WriteSingle(1, 2, -1, 0x1010), OXA_DONE) << Log().Dump();
  EXPECT_EQ(sim->ReadBlockWord(1, 2), 0x1010);
  // Two commits: attempt 1 stored the word before its reply went wrong, and attempt 2 stored it
  // again.
  EXPECT_EQ(sim->Counters().writesCommitted, 2u);
  EXPECT_EQ(Log().CountLines("OXAK7> DoWrite() wrong reply #5 (r=1)", 8), 1) << Log().Dump();
  // Only the wrong-reply line appears: a successful write logs no retries line and no result line.
  EXPECT_EQ(Log().Lines().size(), 1u) << "a write counts no retries: " << Log().Dump();
}

TEST_F(OneStationTest, WriteSucceedsAtTheFourthAttemptAfterOneBreak) {
  // Attempts 1 to 3 each fall silent at step 1; attempt 4 succeeds.
  Start(WithFaults({"silent:tx=1,step=1", "silent:tx=2,step=1", "silent:tx=3,step=1"}));
  const double ms = MillisecondsOf([&] { ASSERT_EQ(station->WriteSingle(1, 4, 7, 1), OXA_DONE) << Log().Dump(); });
  // Bit 7 set gives 1 << 7 = 0x0080, so no other bit of that word was set before.
  EXPECT_EQ(sim->ReadBlockWord(1, 4), 0x0080);
  // Three read time-outs and one break must pass before attempt 4.
  EXPECT_GE(ms, kBreakMs + 3 * kReadTimeoutMs);
  EXPECT_LT(ms, 4000.0);
  for (int attempt = 1; attempt <= 3; ++attempt) {
    EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #1 (r=" + std::to_string(attempt) + ")", 8), 1)
        << Log().Dump();
  }
  EXPECT_EQ(Log().Lines().size(), 3u) << Log().Dump();
  // The three silent attempts committed nothing; only attempt 4 did.
  EXPECT_EQ(sim->Counters().writesCommitted, 1u);
}

TEST_F(OneStationTest, WriteFailsAfterFiveAttemptsAndTwoBreaks) {
  // The 0x0F0F written next shows that no failed attempt changed the word.
  Start(WithFaults({"silent:every=1,step=2,fn=0x03"}));
  sim->WriteBlockWord(1, 6, 0x0F0F);
  std::int32_t result = -1;
  const double ms = MillisecondsOf([&] { result = station->WriteSingle(1, 6, -1, 0x1234); });
  EXPECT_EQ(result, OXA_FAILED);
  EXPECT_EQ(sim->ReadBlockWord(1, 6), 0x0F0F);
  // A failed write takes two breaks where a failed read takes one.
  EXPECT_GE(ms, 2 * kBreakMs + 5 * kReadTimeoutMs);
  EXPECT_LT(ms, 6000.0);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    EXPECT_EQ(Log().CountLines("OXAK7> DoWrite() Receive() error #2 (r=" + std::to_string(attempt) + ")", 8), 1)
        << Log().Dump();
  }
  EXPECT_EQ(Log().CountLines("OXAK7> Single Write() , ret val is 2", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountContaining("retries"), 0) << Log().Dump();
  // Five lookups: each write attempt starts again from its block lookup.
  EXPECT_EQ(sim->Counters().blockLookups, 5u);
}

// A reply late beyond the read time-out: the attempt fails, the late bytes
// are discarded and a later attempt reads the word.
TEST_F(OneStationTest, LateReplyIsOutlivedByALaterAttempt) {
  // The reply comes 150 ms after the read time-out has ended attempt 1.
  const std::string delay = "delay:tx=1,step=1,ms=" + std::to_string(static_cast<int>(kReadTimeoutMs) + 150);
  // The reply's bytes arrive after attempt 1 has already failed. A correct value at the next
  // attempt, with only one retries line, shows the late bytes were not taken as a later attempt's
  // reply.
  Start(WithFaults({delay.c_str()}));
  std::uint16_t value = 0;
  ASSERT_EQ(station->ReadSingle(10, 3, -1, value), OXA_DONE) << Log().Dump();
  EXPECT_EQ(value, 0x1000);
  EXPECT_EQ(Log().CountLines("OXAK7> ReadDBAddr() Receive() error #1 (r=1)", 8), 1) << Log().Dump();
  EXPECT_EQ(Log().CountContaining("OXAK7> DoRead(), # of retries : "), 1) << Log().Dump();
}

}  // namespace
}  // namespace e2e
