// The one table of a station's conditions. Every output says the same
// thing of a station: the MQTT status topic, Home Assistant's availability,
// the page and the gates' quality are all read from this table.
#pragma once

namespace oxak7::gateway {

enum class StationCondition {
  kStarting,   // the port is being opened; no round has ended yet
  kOnline,     // the PLC answered in the last round
  kNoAnswer,   // the port is open, the PLC did not answer the last round
  kReopening,  // the port is closed after rounds without an answer and reopened with a growing pause
  kReleased,   // the port is handed to an engineer's programming device for a while
  kStopped,    // the gateway stopped, or its session ended without a word (the broker's will)
};

struct ConditionRow {
  StationCondition condition;
  const char* name;      // the status topic's text, the page's key
  const char* label;     // what the page shows an operator
  bool available;        // Home Assistant: the values are live
  const char* gatesAre;  // what the gates' quality says meanwhile
  const char* meaning;
};

const ConditionRow& RowOf(StationCondition condition);
const char* ConditionName(StationCondition condition);
// Every row, in the order of the enumeration (for the documentation and tests).
const ConditionRow* ConditionTable(int& rows);

}  // namespace oxak7::gateway
