/*
 * Runs the live check: one polling round per station through a Poller, then a text table of each
 * gate's value or the reason it was not read. ReadEveryGateOnce builds the per-station result that
 * DescribeLive formats and counts.
 */
#include "live_check.h"

#include <algorithm>

#include "poller.h"
#include "value_text.h"

namespace oxak7::gateway {

LiveStation ReadEveryGateOnce(const GatewayConfig& config, const StationConfig& station, hostkit::Station& driver) {
  Poller poller(config, station, driver);
  poller.Open(Clock::now());
  poller.RoundOfEveryGroup([] { return false; });
  const StationSnapshot& snapshot = poller.Snapshot();
  LiveStation live{station.name, station.port, ConditionName(snapshot.condition), {}};
  for (std::size_t i = 0; i < station.gates.size(); ++i) {
    // Pairs snapshot gates with configured gates by index, so the poller's snapshot must list them
    // in configuration order.
    const GateSnapshot& gate = snapshot.gates[i];
    // Only good quality counts as read; a stale gate reports its problem instead.
    const bool read = gate.quality == Quality::kGood;
    live.gates.push_back(LiveGate{gate.name, gate.address, gate.format, read,
                                  read ? ValueForPeople(station.gates[i], gate) : gate.problem});
  }
  return live;
}

std::string DescribeLive(const std::vector<LiveStation>& stations, int& unread) {
  unread = 0;
  int gates = 0;
  std::string text;
  for (const auto& station : stations) {
    text += "station " + station.name + " on " + station.port + ": " + station.condition + "\n";
    std::size_t nameWidth = 0;
    std::size_t addressWidth = 0;
    std::size_t formatWidth = 0;
    for (const auto& gate : station.gates) {
      nameWidth = std::max(nameWidth, gate.name.size());
      addressWidth = std::max(addressWidth, gate.address.size());
      formatWidth = std::max(formatWidth, gate.format.size());
    }
    const auto column = [](const std::string& cell, std::size_t width) {
      // Pads each cell two spaces past the column's widest entry: with the names "a" and "level",
      // "a" gets six spaces.
      return cell + std::string(width - cell.size() + 2, ' ');
    };
    for (const auto& gate : station.gates) {
      ++gates;
      if (!gate.read) ++unread;
      text += "  " + column(gate.name, nameWidth) + column(gate.address, addressWidth) +
              column(gate.format, formatWidth) + (gate.read ? gate.text : "cannot be read: " + gate.text) + "\n";
    }
  }
  // unread was reset at the start, so it counts only the gates of these stations.
  if (unread == 0) {
    text += "every gate was read (" + std::to_string(gates) + (gates == 1 ? " gate)\n" : " gates)\n");
  } else {
    text += std::to_string(unread) + " of " + std::to_string(gates) + " gates could not be read\n";
  }
  return text;
}

}  // namespace oxak7::gateway
