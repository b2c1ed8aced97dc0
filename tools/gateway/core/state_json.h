// JSON of the gateway's state that more than one output carries: times,
// counters, the other parts' reports and a write's answer.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gateway_state.h"
#include "write_order.h"

namespace oxak7::gateway {

// "2026-12-12T18:00:00.123Z"
std::string IsoTime(WallClock::time_point time);

// {"ok":true,"value":...,"raw":...,"ts":"...","before":...} or
// {"ok":false,"error":"...", "value": what the PLC holds where known}
std::string WriteResultPayload(const GateConfig* config, const WriteOutcome& outcome);

// The station's counters as the metrics topic and the page both carry them.
nlohmann::json CountersJson(const StationCounters& counters);

// The other parts' reports as the gateway's metrics and the page carry
// them: {"buffer": {"condition": "ok", "problem": "", "<figure>": 12, ...}}.
nlohmann::json PartsJson(const std::vector<PartReport>& parts);

}  // namespace oxak7::gateway
