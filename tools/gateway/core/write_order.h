// A write as every output hands it to a station, and its answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gate_codec.h"
#include "gateway_state.h"

namespace oxak7::gateway {

struct WriteOutcome {
  bool ok = false;
  std::string error;      // why not, when not ok
  bool plcKnown = false;  // `gate` holds what the PLC holds now (also after a failure part way)
  GateSnapshot gate;
  bool hadBefore = false;  // `before` holds the value the PLC held before the write
  GateSnapshot before;
  // A write of words: what the read-back shows of each word asked for
  // (empty when it could not be read back), and which of them hold the
  // value asked for.
  std::vector<std::uint16_t> wordsHeld;
  std::vector<bool> wordsTaken;
};

// DB words to write as they are, within a writable word range of the
// station, rather than a gate's value.
struct WordsToWrite {
  int db = 0;
  int word = 0;  // the first
  std::vector<std::uint16_t> words;
};

struct WriteOrder {
  std::string gate;  // empty for a write of words
  std::optional<WordsToWrite> words;
  WriteValue value;
  std::string origin;       // who asks, for the log: "mqtt", "page from 127.0.0.1"
  std::string requestText;  // the request as received, for the log
  // Requests with the same key are one request delivered again (an MQTT
  // QoS 1 duplicate): executed once. Empty: no key.
  std::string duplicateKey;
  // Set when the output could not read the request: after the checks of the
  // gate, the order is refused with this.
  std::string invalid;
  Clock::time_point deadline{};  // not written later than this: refused as expired
  // Called once with the outcome, on the station's thread (on the caller's
  // when the order is refused at the door).
  std::function<void(const WriteOutcome&)> answer;
};

}  // namespace oxak7::gateway
