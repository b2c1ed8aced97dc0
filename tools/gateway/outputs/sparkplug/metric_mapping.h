// How a gate becomes a Sparkplug metric and back: the data type from the
// gate's format, the value in the payload field of that type, the quality
// as a property, and the value a command carries as a write request.
#pragma once

#include <cstdint>
#include <string>

#include "config.h"
#include "gateway_state.h"
#include "sparkplug_payload.pb.h"

namespace oxak7::gateway::sparkplug {

using Metric = oxak7::sparkplug::Payload::Metric;

// The data type numbers of the Sparkplug payload that the gateway uses.
enum class DataType : std::uint32_t {
  kInt16 = 2,
  kInt32 = 3,
  kInt64 = 4,
  kUInt16 = 6,
  kUInt32 = 7,
  kFloat = 9,
  kDouble = 10,
  kBoolean = 11,
  kString = 12,
};
const char* DataTypeName(DataType type);  // "Int16", ...

// A bit is Boolean; a scaled gate Double; KF Int16; KH, KM, KY, KZ and the
// default format UInt16; KT Double (seconds); KG Float; KC String.
DataType DataTypeOf(const GateFormat& format);

// The property that says how good a value is, and its codes.
inline constexpr char kQualityProperty[] = "Quality";
inline constexpr std::int32_t kQualityGood = 192;
inline constexpr std::int32_t kQualityStale = 500;
inline constexpr std::int32_t kQualityBad = 0;
std::int32_t QualityCode(Quality quality);

// A signed integer of up to 32 bits in the payload's unsigned 32-bit field:
// its two's complement (-1 is 0xFFFFFFFF, -32768 is 0xFFFF8000).
std::uint32_t SignedToField(std::int32_t value);
std::int32_t FieldToSigned(std::uint32_t field);

// The gate's value in the field of its type (is_null before the first read).
// With `withType`, the data type as well (births); with `withQuality`, the
// quality property (births, and data where it changed or is not good).
void SetMetricValue(Metric& metric, const GateConfig& gate, const GateSnapshot& snapshot, bool withType,
                    bool withQuality = true);

// The write request a command's metric carries for `gate`: Boolean for a
// bit, a number from any numeric field (signed where the metric's type or,
// without one, the gate's type is signed), a String as the characters of a
// KC gate or the S5 notation of the others. False with `error` otherwise.
bool CommandValue(const Metric& metric, const GateConfig& gate, WriteValue& value, std::string& error);

}  // namespace oxak7::gateway::sparkplug
