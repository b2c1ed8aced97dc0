// The one grammar of a write request, for every output that takes writes
// (MQTT `set`, the page):
//   a JSON number      the value as published (scaled), e.g. 19.5
//   true / false       bit gates only (0 and 1 as numbers too)
//   a JSON text        the characters of a KC gate only, e.g. "AB"
//   {"s5": "TEXT"}     the format's own notation, e.g. {"s5": "1A2B"} for KH,
//                      {"s5": "250.1"} for KT (not scaled)
//   {"value": V}       the same as V
// Anything else is refused with a message that names what the gate takes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gate_codec.h"

namespace oxak7::gateway {

bool ParseWriteValue(const nlohmann::json& value, const GateConfig& gate, WriteValue& request, std::string& error);
// A payload as text (an MQTT message): it must be JSON.
bool ParseWritePayload(const std::string& payload, const GateConfig& gate, WriteValue& request, std::string& error);

// What the gate takes, for error messages: e.g. "a JSON number (the value as
// published, e.g. 19.5) or {"s5": "<KF text>"}".
std::string WhatTheGateTakes(const GateConfig& gate);

}  // namespace oxak7::gateway
