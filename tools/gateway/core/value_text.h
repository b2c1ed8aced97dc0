// The two ways a gate's value is rendered, the same in every output: for
// machines (JSON: the value as published, scaled, a whole number where the
// format holds one) and for people (the same value as a short text with its
// unit). The S5 notation of the raw words is a third, for those who know
// the PLC's side ("250.1" for KT, "8421" for KH).
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "config.h"
#include "gateway_state.h"

namespace oxak7::gateway {

// Up to 7 significant digits; no exponent from 1e-4 to below 1e7.
std::string NumberForPeople(double value);

// The value as machines get it: a number, a whole number for bits and
// unscaled integer formats, a text for KC; null before the first read.
nlohmann::json ValueForMachines(const GateConfig& gate, const GateSnapshot& snapshot);

// The value for people: "25 s" (KT), "19.5 bar" (a unit configured),
// "33825", "AB", "1"; empty before the first read.
std::string ValueForPeople(const GateConfig& gate, const GateSnapshot& snapshot);

// The raw words in the format's own notation ("250.1" for KT); empty
// before the first read and for bits.
std::string S5Notation(const GateConfig& gate, const GateSnapshot& snapshot);

// The unit shown with a gate's value: the configured one, "s" for KT.
std::string UnitOf(const GateConfig& gate);

}  // namespace oxak7::gateway
