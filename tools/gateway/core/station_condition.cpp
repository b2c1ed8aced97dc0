/*
 * Holds one row for each station condition: its status text, its operator label, whether values
 * count as available, and what the gates' quality says. RowOf finds a row by a linear scan;
 * ConditionName and ConditionTable read the same array.
 */
#include "station_condition.h"

namespace oxak7::gateway {
namespace {

// Rows follow the enumeration's order, and the last one is the stopped row that RowOf falls back
// on; its name is "offline", not "stopped".
constexpr ConditionRow kRows[] = {
    {StationCondition::kStarting, "starting", "starting", false, "bad (no value yet)",
     "the port is being opened; no round has ended yet"},
    {StationCondition::kOnline, "online", "online", true,
     "good; bad where the PLC refuses the gate's address; stale where a read of the round went unanswered",
     "the PLC answered in the last round"},
    {StationCondition::kNoAnswer, "no_answer", "no answer", false, "stale (last value kept), bad without one",
     "the port is open, the PLC did not answer the last round"},
    {StationCondition::kReopening, "reopening", "reopening the port", false, "stale, bad without a value",
     "the PLC stayed silent for fail_rounds rounds: the port is closed and reopened with a growing pause"},
    {StationCondition::kReleased, "released", "released to an engineer", false, "stale, bad without a value",
     "the port is closed and handed to a programming device until the release ends"},
    {StationCondition::kStopped, "offline", "offline", false, "as last published",
     "the gateway stopped the station, or its broker session ended without a word (the will)"},
};

}  // namespace

const ConditionRow& RowOf(StationCondition condition) {
  for (const auto& row : kRows) {
    if (row.condition == condition) return row;
  }
  // A condition with no row yields the last row, so a caller always gets a row and an unlisted
  // value reads as offline.
  return kRows[sizeof kRows / sizeof kRows[0] - 1];
}

const char* ConditionName(StationCondition condition) { return RowOf(condition).name; }

const ConditionRow* ConditionTable(int& rows) {
  rows = static_cast<int>(sizeof kRows / sizeof kRows[0]);
  return kRows;
}

}  // namespace oxak7::gateway
