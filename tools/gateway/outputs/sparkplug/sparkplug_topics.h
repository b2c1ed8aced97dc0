// The Sparkplug B topics of one edge node: spBv1.0/<group>/<type>/<node>
// for the node, .../<type>/<node>/<device> for a device (a station), and
// spBv1.0/STATE/<host> for a primary host's state.
#pragma once

#include <string>

#include "config.h"

namespace oxak7::gateway::sparkplug {

inline constexpr char kNamespace[] = "spBv1.0";

struct Topics {
  std::string group;
  std::string node;

  // type: NBIRTH, NDEATH, NDATA, NCMD.
  std::string Node(const std::string& type) const;
  // type: DBIRTH, DDEATH, DDATA, DCMD.
  std::string Device(const std::string& type, const std::string& device) const;
  // Every device's commands.
  std::string DeviceCommands() const;
  // The device a DCMD topic of this node names; empty for any other topic.
  std::string DeviceOfCommand(const std::string& topic) const;
};

std::string StateTopic(const std::string& host);

// For --check: every topic the configuration makes, one line each.
std::string DescribeTopics(const GatewayConfig& config);

}  // namespace oxak7::gateway::sparkplug
