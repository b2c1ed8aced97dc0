// The edge node's commands: NCMD (rebirth) and DCMD writes, answered on
// the node's thread.
#include "edge_node.h"

#include <mosquitto.h>

#include <algorithm>

#include "history.h"
#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

// A metric as a log line shows it: its name or alias and its value.
std::string DescribeMetric(const Metric& metric) {
  // A metric with a name is shown by its name, and one without by its alias; an alias-only int
  // metric 7 holding 3 reads "alias 7 = 3".
  std::string text = metric.has_name() ? "'" + metric.name() + "'" : "alias " + std::to_string(metric.alias());
  switch (metric.value_case()) {
    case Metric::kIntValue: return text + " = " + std::to_string(metric.int_value());
    case Metric::kLongValue: return text + " = " + std::to_string(metric.long_value());
    case Metric::kFloatValue: return text + " = " + std::to_string(metric.float_value());
    case Metric::kDoubleValue: return text + " = " + std::to_string(metric.double_value());
    case Metric::kBooleanValue: return text + " = " + (metric.boolean_value() ? "true" : "false");
    case Metric::kStringValue: return text + " = \"" + metric.string_value() + "\"";
    // Any other value kind, or a metric with no value set, shows only its name or alias.
    default: return text;
  }
}

}  // namespace

// Answers arrive through the callback set in OnDeviceCommand; swapping the whole queue out holds
// the mutex only for the swap, so sending the DDATA happens unlocked.
void EdgeNode::SendAnswers() {
  std::vector<Answer> answers;
  {
    std::lock_guard lock(answers_->mutex);
    answers.swap(answers_->queue);
  }
  for (const auto& answer : answers) {
    // Refused writes are counted here, when their outcome is read, not when the DCMD came in.
    if (!answer.outcome.ok) ++commandsRefused_;
    Device& device = devices_[answer.device];
    // The value the PLC holds now, whether the write was done or not.
    if (!answer.outcome.plcKnown || !device.born) continue;
    Payload data = DeviceData(*device.config, {{answer.gate, answer.outcome.gate, true}}, device.aliases, NowMs());
    if (Send(topics_.Device("DDATA", device.config->name), data, true)) {
      // The sent value is updated only when the publish succeeded, so later change checks compare
      // against what actually went out.
      device.sent[answer.gate] = SentOf(answer.outcome.gate);
    }
  }
}

void EdgeNode::Refuse(const std::string& what, const std::string& why) {
  ++commandsRefused_;
  Log(Priority::kWarning, "sparkplug: " + what + " refused: " + why);
}

void EdgeNode::OnNodeCommand(const Payload& payload) {
  for (const auto& metric : payload.metrics()) {
    ++commands_;
    // An alias counts only on a metric that has no name, so a named metric with the rebirth alias
    // is not taken as a rebirth.
    const bool rebirth = (metric.has_name() && metric.name() == kRebirthMetric) ||
                         (!metric.has_name() && metric.has_alias() && metric.alias() == kRebirthAlias);
    // A rebirth metric set to false, or holding a non-boolean value, is refused like any other
    // metric.
    if (rebirth && metric.value_case() == Metric::kBooleanValue && metric.boolean_value()) {
      Log(Priority::kNotice, "sparkplug: rebirth asked for by NCMD");
      rebirthAsked_ = true;
    } else {
      Refuse("NCMD " + DescribeMetric(metric), "the node takes only " + std::string(kRebirthMetric) + " = true");
    }
  }
}

void EdgeNode::OnDeviceCommand(const std::string& name, const Payload& payload) {
  const auto found = std::find_if(devices_.begin(), devices_.end(),
                                  [&name](const Device& device) { return device.config->name == name; });
  Station* station = findStation_ ? findStation_(name) : nullptr;
  if (found == devices_.end() || station == nullptr) {
    // Every metric of a refused payload still counts as a command, so the commands figure includes
    // refused ones.
    commands_ += static_cast<std::uint64_t>(payload.metrics_size());
    return Refuse("DCMD for device '" + name + "'", "no such station");
  }
  const StationConfig& config = *found->config;
  const std::size_t deviceIndex = static_cast<std::size_t>(found - devices_.begin());
  for (const auto& metric : payload.metrics()) {
    ++commands_;
    const std::string what = "DCMD " + name + " " + DescribeMetric(metric);
    // The gate count marks "not found"; the loop does not break, so if two gates match, the last
    // one wins.
    std::size_t gate = config.gates.size();
    for (std::size_t i = 0; i < config.gates.size(); ++i) {
      const bool byName = metric.has_name() && metric.name() == config.gates[i].name;
      const bool byAlias = !metric.has_name() && metric.has_alias() && metric.alias() == found->aliases[i];
      if (byName || byAlias) gate = i;
    }
    if (gate == config.gates.size()) {
      Refuse(what, "no such gate");
      continue;
    }
    const GateConfig& gateConfig = config.gates[gate];
    if (!gateConfig.writable) {
      Refuse(what, "gate '" + gateConfig.name + "' is not writable");
      continue;
    }
    WriteOrder order;
    order.gate = gateConfig.name;
    order.origin = "sparkplug";
    order.requestText = DescribeMetric(metric);
    std::string error;
    // A value that cannot be converted does not stop the order: it still goes to the station, with
    // the error in invalid.
    if (!CommandValue(metric, gateConfig, order.value, error)) order.invalid = error;
    order.deadline = station->WriteDeadline();
    // Only indices and a copy of answers_ are captured, so the callback can run after this call
    // returns; its outcome waits in the queue until SendAnswers takes it.
    order.answer = [answers = answers_, deviceIndex, gate](const WriteOutcome& outcome) {
      std::lock_guard lock(answers->mutex);
      answers->queue.push_back(Answer{deviceIndex, gate, outcome});
    };
    station->Submit(std::move(order));
  }
}

}  // namespace oxak7::gateway::sparkplug
