/*
 * Turns a client's write request, either parsed JSON or raw payload text, into a WriteValue for
 * one gate, and refuses anything outside the grammar with a message naming what that gate takes.
 * ParseWritePayload parses the text without exceptions and hands the result to ParseWriteValue,
 * which sorts the value by its JSON type and unwraps one {"value": V} level by calling itself.
 * WhatTheGateTakes builds the hint that ends every refusal.
 */
#include "write_grammar.h"

namespace oxak7::gateway {

using nlohmann::json;

std::string WhatTheGateTakes(const GateConfig& gate) {
  if (gate.format.bit) return "true or false (or 0 or 1)";
  const std::string notation = "{\"s5\": \"<" + gate.format.Name() + " text>\"}";
  if (gate.format.TextValue()) return "a JSON text of two characters (e.g. \"AB\") or " + notation;
  return "a JSON number (the value as published" + std::string(gate.format.Scaled() ? ", scaled" : "") + ") or " +
         notation;
}

bool ParseWriteValue(const json& value, const GateConfig& gate, WriteValue& request, std::string& error) {
  // The request is reset first, so a refused parse leaves no kind from an earlier request behind.
  request = WriteValue{};
  const auto refuse = [&](const std::string& what) {
    error = what + "; gate '" + gate.name + "' takes " + WhatTheGateTakes(gate);
    return false;
  };
  if (value.is_object()) {
    if (value.size() != 1) return refuse("an object holds exactly one of \"value\" or \"s5\"");
    if (value.contains("value")) {
      // Refusing an object here keeps the recursion to one level: {"value": {"value": 1}} is
      // refused.
      if (value["value"].is_object()) return refuse("\"value\" holds no object");
      return ParseWriteValue(value["value"], gate, request, error);
    }
    if (value.contains("s5")) {
      if (!value["s5"].is_string()) return refuse("\"s5\" holds a text");
      request.kind = WriteValue::Kind::kS5Text;
      request.text = value["s5"].get<std::string>();
      return true;
    }
    return refuse("unknown field \"" + value.begin().key() + "\"");
  }
  if (value.is_boolean()) {
    if (!gate.format.bit) return refuse("true and false are for bit gates");
    request.kind = WriteValue::Kind::kBoolean;
    request.boolean = value.get<bool>();
    return true;
  }
  // Numbers pass for every gate, bit gates included; whether 0 or 1 or within limits is not
  // checked here.
  if (value.is_number()) {
    request.kind = WriteValue::Kind::kNumber;
    request.number = value.get<double>();
    return true;
  }
  if (value.is_string()) {
    if (!gate.format.TextValue()) {
      return refuse("a JSON text is ambiguous here (scaled value or S5 notation?)");
    }
    request.kind = WriteValue::Kind::kText;
    request.text = value.get<std::string>();
    return true;
  }
  return refuse("no value");
}

bool ParseWritePayload(const std::string& payload, const GateConfig& gate, WriteValue& request, std::string& error) {
  // With exceptions off, bad text yields a discarded value instead of throwing.
  const json parsed = json::parse(payload, nullptr, false);
  if (parsed.is_discarded()) {
    error = "the payload is not JSON; gate '" + gate.name + "' takes " + WhatTheGateTakes(gate);
    return false;
  }
  return ParseWriteValue(parsed, gate, request, error);
}

}  // namespace oxak7::gateway
