/*
 * Builds the JSON and time text that several outputs share: a UTC timestamp with milliseconds, the
 * answer to a write, the station counters under fixed snake_case keys, and the other parts'
 * reports keyed by part name. WriteResultPayload uses IsoTime and ValueForMachines, so a written
 * value reads the same as a polled one.
 */
#include "state_json.h"

#include <cstdio>
#include <ctime>

#include "value_text.h"

namespace oxak7::gateway {

using nlohmann::json;

std::string IsoTime(WallClock::time_point time) {
  // Milliseconds since the epoch are split into whole seconds for gmtime_r and a remainder for the
  // fraction; 1500 ms gives second 1 and ".500".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

std::string WriteResultPayload(const GateConfig* config, const WriteOutcome& outcome) {
  json payload;
  payload["ok"] = outcome.ok;
  if (!outcome.ok) payload["error"] = outcome.error;
  // Value, raw words and time are added only when the gate is known and the read-back told what
  // the PLC holds, so a refused write can still carry them.
  if (config != nullptr && outcome.plcKnown) {
    payload["value"] = ValueForMachines(*config, outcome.gate);
    payload["raw"] = outcome.gate.raw;
    payload["ts"] = IsoTime(outcome.gate.readAt);
  }
  if (config != nullptr && outcome.hadBefore) payload["before"] = ValueForMachines(*config, outcome.before);
  return payload.dump();
}

json CountersJson(const StationCounters& c) {
  return {{"rounds", c.rounds},
          {"overruns", c.overruns},
          {"reads", c.reads},
          {"failures", c.failures},
          {"retries", c.retries},
          {"reopenings", c.reopenings},
          {"writes", c.writes},
          {"writes_refused", c.writesRefused},
          {"writes_expired", c.writesExpired},
          {"writes_duplicate", c.writesDuplicate},
          {"refused_reads", c.refused},
          {"round_ms", c.lastRoundMs},
          {"round_ms_max", c.maxRoundMs}};
}

json PartsJson(const std::vector<PartReport>& parts) {
  json all = json::object();
  for (const auto& part : parts) {
    json entry = {{"condition", part.condition}, {"problem", part.problem}};
    for (const auto& [name, value] : part.figures) entry[name] = value;
    all[part.name] = entry;
  }
  return all;
}

}  // namespace oxak7::gateway
