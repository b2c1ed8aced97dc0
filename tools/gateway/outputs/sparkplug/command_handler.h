// The commands a host sends the edge node: NCMD (rebirth) and DCMD writes,
// handed to the stations' write path. Commands arrive on the node's thread;
// the answers come on the stations' threads and wait for the node's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "payloads.h"
#include "station.h"
#include "write_order.h"

namespace oxak7::gateway::sparkplug {

struct CommandAnswer {
  std::size_t device = 0;
  std::size_t gate = 0;
  WriteOutcome outcome;
};

class CommandHandler {
 public:
  using FindStation = std::function<Station*(const std::string& name)>;

  CommandHandler(const GatewayConfig& config, std::vector<std::vector<std::uint64_t>> aliases, FindStation findStation);

  // True when it asks for a rebirth.
  bool OnNodeCommand(const Payload& payload);
  void OnDeviceCommand(const std::string& device, const Payload& payload);
  void Refuse(const std::string& what, const std::string& why);
  // The answers of the writes done since the last call.
  std::vector<CommandAnswer> TakeAnswers();

  std::uint64_t Commands() const { return commands_; }
  std::uint64_t Refused() const { return refused_; }

 private:
  // Filled on the station threads, emptied on the node's: outlives the
  // handler for answers that come after the node stopped.
  struct Answers {
    std::mutex mutex;
    std::vector<CommandAnswer> queue;
  };

  const GatewayConfig& config_;
  std::vector<std::vector<std::uint64_t>> aliases_;  // per station, per gate
  FindStation findStation_;
  std::shared_ptr<Answers> answers_ = std::make_shared<Answers>();
  std::uint64_t commands_ = 0;
  std::uint64_t refused_ = 0;
};

}  // namespace oxak7::gateway::sparkplug
