// A station as a device of the edge node, and a change of it on its way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "buffer_store.h"
#include "config.h"
#include "gateway_state.h"
#include "payloads.h"

namespace oxak7::gateway::sparkplug {

struct EdgeDevice {
  const StationConfig* config = nullptr;
  std::vector<std::uint64_t> aliases;
  bool born = false;
  std::uint64_t seenVersion = 0;
  std::vector<SentGate> sent;
  std::vector<WallClock::time_point> bornRead;  // per gate: when the value of its last DBIRTH was read
};

// A change the observer saw, on its way out as DDATA (then kept unproven
// a while, in case the session turns out to have been dead) or, while no
// birth stands for it, to the buffer.
struct NotedGateChange {
  std::size_t device = 0;
  std::size_t gateIndex = 0;
  GateSnapshot gate;
  Clock::time_point at{};
  WallClock::time_point seenAt{};
};

}  // namespace oxak7::gateway::sparkplug
