// The line's timing rules on the simulator's own clock (plain numbers of
// milliseconds): the UART's character times and the USB-serial adapter's
// latency timer and packets.
#include <gtest/gtest.h>

#include "line_model.h"

namespace simtest {
namespace {

using oxak7::sim::AdapterModel;
using oxak7::sim::LineModel;
using oxak7::sim::ParseCharacterFrame;

constexpr double kCharMs = 11.0 / 9600.0 * 1000.0;  // 9600 8E1

TEST(LineModelTest, ReplyBytesLeaveOneCharacterApartAfterTheTurnaround) {
  LineModel line(9600, ParseCharacterFrame("8E1"), 2.0);
  EXPECT_DOUBLE_EQ(line.CharacterMs(), kCharMs);
  const auto arrival = line.MasterByte(10.0, true);
  EXPECT_DOUBLE_EQ(arrival.at, 10.0 + kCharMs);
  const double start = line.ReplyStart(arrival.at, 10.0, 0.0);
  EXPECT_DOUBLE_EQ(start, 10.0 + kCharMs + 2.0);
  EXPECT_DOUBLE_EQ(line.ByteDue(start, 0), start + kCharMs);
  EXPECT_DOUBLE_EQ(line.ByteDue(start, 2), start + 3 * kCharMs);
  // A reply answering a byte read early still waits for the PLC's last byte to leave.
  line.PlcByteSent(line.ByteDue(start, 2));
  EXPECT_DOUBLE_EQ(line.ReplyStart(0.0, 0.0, 5.0), start + 3 * kCharMs + 2.0 + 5.0);
}

TEST(LineModelTest, MasterBytesReadTogetherArriveOneCharacterApart) {
  LineModel line(9600, ParseCharacterFrame("8E1"), 0.0);
  const auto first = line.MasterByte(100.0, true);
  const auto second = line.MasterByte(100.0, false);
  EXPECT_DOUBLE_EQ(second.at, first.at + kCharMs);
  EXPECT_TRUE(first.startsFrame);
  EXPECT_FALSE(second.startsFrame) << "no gap between them: one frame";
  const auto later = line.MasterByte(second.at + 3 * kCharMs, true);
  EXPECT_TRUE(later.startsFrame);
  EXPECT_NEAR(later.gap, 3 * kCharMs, 1e-9);
}

TEST(LineModelTest, UnpacedLineTakesNoTime) {
  LineModel line(0, ParseCharacterFrame("8E1"), 0.0);
  EXPECT_FALSE(line.Paced());
  EXPECT_DOUBLE_EQ(line.MasterByte(7.0, true).at, 7.0);
  EXPECT_DOUBLE_EQ(line.ByteDue(7.0, 5), 7.0);
}

// Bytes arriving at the adapter, in one reply or several, and when the
// master gets each of them.
struct AdapterCase {
  const char* name;
  unsigned latencyMs;
  unsigned packetBytes;
  std::vector<std::vector<double>> replies;  // arrival times at the adapter
  std::vector<std::vector<double>> delivered;
};

class AdapterModelTest : public ::testing::TestWithParam<AdapterCase> {};

TEST_P(AdapterModelTest, DeliversAtTheTickOrWhenAPacketFills) {
  const auto& c = GetParam();
  AdapterModel adapter(c.latencyMs, c.packetBytes);
  ASSERT_EQ(c.replies.size(), c.delivered.size());
  for (std::size_t i = 0; i < c.replies.size(); ++i) {
    const auto got = adapter.Deliver(c.replies[i]);
    ASSERT_EQ(got.size(), c.delivered[i].size()) << "reply " << i;
    for (std::size_t j = 0; j < got.size(); ++j) {
      EXPECT_NEAR(got[j], c.delivered[i][j], 1e-9) << "reply " << i << " byte " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rule, AdapterModelTest,
    ::testing::Values(
        AdapterCase{"no_adapter_passes_bytes_as_they_come", 0, 62, {{1.5, 2.5}}, {{1.5, 2.5}}},
        AdapterCase{"idle_adapter_byte_waits_for_first_tick", 16, 62, {{5.0}}, {{16.0}}},
        AdapterCase{"just_before_a_tick", 16, 62, {{15.99}}, {{16.0}}},
        AdapterCase{"exactly_on_a_tick", 16, 62, {{16.0}}, {{16.0}}},
        AdapterCase{"just_after_a_tick_waits_a_whole_period", 16, 62, {{16.01}}, {{32.0}}},
        // An idle adapter sends empty packets at 16, 32: the ticks keep their places.
        AdapterCase{"idle_ticks_keep_the_grid", 16, 62, {{40.0}}, {{48.0}}},
        AdapterCase{"bytes_of_a_reply_share_a_tick", 16, 62, {{10.0, 11.146, 12.292}}, {{16.0, 16.0, 16.0}}},
        AdapterCase{"reply_across_a_tick_is_split", 16, 62, {{15.0, 16.146, 17.292}}, {{16.0, 32.0, 32.0}}},
        AdapterCase{"timer_runs_on_between_replies", 16, 62, {{5.0}, {20.0}, {70.0}}, {{16.0}, {32.0}, {80.0}}},
        // The fourth byte fills the packet: all four go at once, and the
        // timer counts from that packet.
        AdapterCase{"packet_fills", 16, 4, {{1.0, 2.0, 3.0, 4.0, 5.0}}, {{4.0, 4.0, 4.0, 4.0, 20.0}}},
        AdapterCase{"second_packet_fills", 16, 2, {{1.0, 2.0, 3.0, 4.0}}, {{2.0, 2.0, 4.0, 4.0}}},
        // 1 ms timer at 9600 8E1: every character waits for the next whole millisecond.
        AdapterCase{"one_ms_timer", 1, 62, {{0.3, 1.446, 2.592}}, {{1.0, 2.0, 3.0}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AdapterModelTest, DefaultPacketIsSixtyTwoBytes) {
  AdapterModel adapter(16);
  std::vector<double> arrivals;
  for (int i = 0; i < 63; ++i) arrivals.push_back(1.0 + 0.1 * i);
  const auto got = adapter.Deliver(arrivals);
  EXPECT_NEAR(got[0], 1.0 + 0.1 * 61, 1e-9);
  EXPECT_NEAR(got[61], 1.0 + 0.1 * 61, 1e-9);
  EXPECT_NEAR(got[62], 1.0 + 0.1 * 61 + 16.0, 1e-9);
}

}  // namespace
}  // namespace simtest
