/*
 * Builds the Sparkplug B topic strings of one edge node from its group and node ids, and reads a
 * device name back out of a DCMD topic. Device topics are the node topic with the device appended,
 * and DeviceCommands puts the MQTT single-level wildcard "+" in the device's place to match every
 * device's commands. DescribeTopics lists each topic the configuration makes, or nothing when
 * Sparkplug is off.
 */
#include "sparkplug_topics.h"

namespace oxak7::gateway::sparkplug {

std::string Topics::Node(const std::string& type) const {
  return std::string(kNamespace) + "/" + group + "/" + type + "/" + node;
}

std::string Topics::Device(const std::string& type, const std::string& device) const {
  return Node(type) + "/" + device;
}

std::string Topics::DeviceCommands() const { return Device("DCMD", "+"); }

std::string Topics::DeviceOfCommand(const std::string& topic) const {
  const std::string head = Node("DCMD") + "/";
  // The topic must be longer than the head, so the device is never empty: with group "g" and node
  // "n" the head is "spBv1.0/g/DCMD/n/", and "spBv1.0/g/DCMD/n/press" gives "press".
  if (topic.size() <= head.size() || topic.compare(0, head.size(), head) != 0) return {};
  std::string device = topic.substr(head.size());
  // A device part that holds another '/' names a deeper level, not a device of this node.
  return device.find('/') == std::string::npos ? device : std::string{};
}

std::string StateTopic(const std::string& host) { return std::string(kNamespace) + "/STATE/" + host; }

std::string DescribeTopics(const GatewayConfig& config) {
  const SparkplugConfig& sparkplug = config.sparkplug;
  if (!sparkplug.enabled) return {};
  const Topics topics{sparkplug.groupId, sparkplug.edgeNodeId};
  std::string text = "sparkplug: edge node " + sparkplug.groupId + "/" + sparkplug.edgeNodeId + "\n";
  for (const char* type : {"NBIRTH", "NDATA", "NDEATH", "NCMD"}) text += "  " + topics.Node(type) + "\n";
  for (const auto& station : config.stations) {
    for (const char* type : {"DBIRTH", "DDATA", "DDEATH", "DCMD"}) {
      text += "  " + topics.Device(type, station.name) + "\n";
    }
  }
  text += sparkplug.primaryHost.empty() ? "  births at once (no primary_host)\n"
                                        : "  births wait for " + StateTopic(sparkplug.primaryHost) + " online\n";
  return text;
}

}  // namespace oxak7::gateway::sparkplug
