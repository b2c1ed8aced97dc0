/*
 * Turns a Sparkplug host's commands into actions. An NCMD only ever yields a rebirth request. Each
 * DCMD metric is matched to a gate of the named station by name or alias and submitted as a
 * WriteOrder. The order's answer callback runs on a station thread and only appends to the shared
 * Answers queue, which TakeAnswers drains on the node's thread. `commands_` counts every metric
 * received. `refused_` counts metrics refused here plus writes whose answer came back not ok.
 */
#include "command_handler.h"

#include <algorithm>
#include <utility>

#include "log.h"
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {
namespace {

// A metric as a log line shows it: its name or alias and its value.
std::string DescribeMetric(const Metric& metric) {
  std::string text = metric.has_name() ? "'" + metric.name() + "'" : "alias " + std::to_string(metric.alias());
  switch (metric.value_case()) {
    case Metric::kIntValue: return text + " = " + std::to_string(metric.int_value());
    case Metric::kLongValue: return text + " = " + std::to_string(metric.long_value());
    case Metric::kFloatValue: return text + " = " + std::to_string(metric.float_value());
    case Metric::kDoubleValue: return text + " = " + std::to_string(metric.double_value());
    case Metric::kBooleanValue: return text + " = " + (metric.boolean_value() ? "true" : "false");
    case Metric::kStringValue: return text + " = \"" + metric.string_value() + "\"";
    // Other value kinds, or a metric without a value, show only the name or alias.
    default: return text;
  }
}

}  // namespace

CommandHandler::CommandHandler(const GatewayConfig& config, std::vector<std::vector<std::uint64_t>> aliases,
                               FindStation findStation)
    : config_(config), aliases_(std::move(aliases)), findStation_(std::move(findStation)) {}

std::vector<CommandAnswer> CommandHandler::TakeAnswers() {
  std::vector<CommandAnswer> answers;
  {
    std::lock_guard lock(answers_->mutex);
    // The lock is held only for the swap, so station threads are blocked for the shortest time
    // while they keep appending.
    answers.swap(answers_->queue);
  }
  for (const auto& answer : answers) {
    // Failed writes are counted here rather than in the callback, so the station threads touch
    // nothing but the shared queue.
    if (!answer.outcome.ok) ++refused_;
  }
  return answers;
}

void CommandHandler::Refuse(const std::string& what, const std::string& why) {
  ++refused_;
  Log(Priority::kWarning, "sparkplug: " + what + " refused: " + why);
}

bool CommandHandler::OnNodeCommand(const Payload& payload) {
  bool rebirthAsked = false;
  for (const auto& metric : payload.metrics()) {
    ++commands_;
    // The alias counts only when the metric carries no name; a named metric is judged by its name
    // alone.
    const bool rebirth = (metric.has_name() && metric.name() == kRebirthMetric) ||
                         (!metric.has_name() && metric.has_alias() && metric.alias() == kRebirthAlias);
    // A rebirth metric that is false or not boolean is refused like any other; several true
    // rebirth metrics in one payload still give a single true.
    if (rebirth && metric.value_case() == Metric::kBooleanValue && metric.boolean_value()) {
      Log(Priority::kNotice, "sparkplug: rebirth asked for by NCMD");
      rebirthAsked = true;
    } else {
      Refuse("NCMD " + DescribeMetric(metric), "the node takes only " + std::string(kRebirthMetric) + " = true");
    }
  }
  return rebirthAsked;
}

void CommandHandler::OnDeviceCommand(const std::string& name, const Payload& payload) {
  const auto& stations = config_.stations;
  const auto found = std::find_if(stations.begin(), stations.end(),
                                  [&name](const StationConfig& station) { return station.name == name; });
  Station* station = findStation_ ? findStation_(name) : nullptr;
  // The DCMD needs both a configured station and a live Station from the finder.
  if (found == stations.end() || station == nullptr) {
    // Every metric is counted as a command, but the whole DCMD is refused once, so `refused_`
    // grows by 1 while `commands_` grows by the metric count.
    commands_ += static_cast<std::uint64_t>(payload.metrics_size());
    return Refuse("DCMD for device '" + name + "'", "no such station");
  }
  const StationConfig& config = *found;
  // The station's position in `config.stations` indexes `aliases_`, which must hold one list per
  // station in the same order, each as long as that station's gates.
  const std::size_t deviceIndex = static_cast<std::size_t>(found - stations.begin());
  const auto& aliases = aliases_[deviceIndex];
  for (const auto& metric : payload.metrics()) {
    ++commands_;
    const std::string what = "DCMD " + name + " " + DescribeMetric(metric);
    std::size_t gate = config.gates.size();
    // The search does not stop at the first hit: when several gates match, the last one wins.
    for (std::size_t i = 0; i < config.gates.size(); ++i) {
      const bool byName = metric.has_name() && metric.name() == config.gates[i].name;
      const bool byAlias = !metric.has_name() && metric.has_alias() && metric.alias() == aliases[i];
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
    // A value that cannot be converted is still submitted, carrying the conversion error in
    // `invalid`.
    if (!CommandValue(metric, gateConfig, order.value, error)) order.invalid = error;
    order.deadline = station->WriteDeadline();
    // The callback captures the shared Answers and not `this`, so an answer arriving after the
    // handler is gone lands in a queue that is still alive.
    order.answer = [answers = answers_, deviceIndex, gate](const WriteOutcome& outcome) {
      std::lock_guard lock(answers->mutex);
      answers->queue.push_back(CommandAnswer{deviceIndex, gate, outcome});
    };
    station->Submit(std::move(order));
  }
}

}  // namespace oxak7::gateway::sparkplug
