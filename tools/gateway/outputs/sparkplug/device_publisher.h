// The edge node's devices, one per station: their births, their deaths
// while a station's PLC does not answer, DDATA of every change noted, and
// the value a write left. On the node's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "buffer_store.h"
#include "config.h"
#include "edge_device.h"
#include "edge_send.h"
#include "gateway_state.h"
#include "sparkplug_topics.h"
#include "write_order.h"

namespace oxak7::gateway::sparkplug {

// Where the devices' changes go besides the session.
struct DeviceHistory {
  // A change no session took: history.
  std::function<void(const BufferedChange&)> keep;
  // Changes one DDATA carried at `at`, not yet known to have arrived.
  std::function<void(Clock::time_point at, std::vector<BufferedChange> changes)> sentLive;
};

class DevicePublisher {
 public:
  DevicePublisher(const GatewayConfig& config, const std::vector<std::vector<std::uint64_t>>& aliases, Topics topics,
                  SendMessage send, DeviceHistory history);

  // A new session: no device born, nothing sent.
  void NewSession();
  // After the NBIRTH: every device born anew from what the state holds.
  void BirthAll(const GatewayState& state);
  // Births and deaths of the stations whose snapshot changed.
  void Look(const GatewayState& state);
  void SendNoted(const std::vector<NotedGateChange>& noted);
  // The value the PLC holds after a write, whether it was done or not.
  void SendAnswer(std::size_t device, std::size_t gate, const WriteOutcome& outcome);

  const std::vector<EdgeDevice>& Devices() const { return devices_; }
  std::uint64_t Births() const { return births_; }

 private:
  void DeviceStep(EdgeDevice& device, const StationSnapshot& snapshot);
  void Keep(const EdgeDevice& device, const NotedGateChange& change);

  Topics topics_;
  SendMessage send_;
  DeviceHistory history_;
  std::vector<EdgeDevice> devices_;
  std::uint64_t births_ = 0;
};

}  // namespace oxak7::gateway::sparkplug
