/*
 * Maps gates to Sparkplug metrics and back. DataTypeOf picks the payload data type from a gate's
 * format. SetMetricValue writes a snapshot into the field of that type, with the datatype and
 * Quality property when asked. CommandValue turns a command metric's value field into a WriteValue
 * for the gate. Signed integers travel as their two's complement in the unsigned 32-bit field.
 */
#include "metric_mapping.h"

namespace oxak7::gateway::sparkplug {

const char* DataTypeName(DataType type) {
  switch (type) {
    case DataType::kInt16: return "Int16";
    case DataType::kInt32: return "Int32";
    case DataType::kInt64: return "Int64";
    case DataType::kUInt16: return "UInt16";
    case DataType::kUInt32: return "UInt32";
    case DataType::kFloat: return "Float";
    case DataType::kDouble: return "Double";
    case DataType::kBoolean: return "Boolean";
    case DataType::kString: return "String";
  }
  // Reached only for a number outside the enumerators, such as one cast from a payload's datatype.
  return "?";
}

DataType DataTypeOf(const GateFormat& format) {
  using s5data::Format;
  // The order matters: a bit wins over text, and a scaled gate is Double whatever its format, so a
  // scaled KF gate is not Int16.
  if (format.bit) return DataType::kBoolean;
  if (format.TextValue()) return DataType::kString;
  if (format.Scaled()) return DataType::kDouble;
  switch (format.format) {
    case Format::KF: return DataType::kInt16;
    case Format::KG: return DataType::kFloat;
    case Format::KT: return DataType::kDouble;
    case Format::Default:
    case Format::KH:
    case Format::KM:
    case Format::KY:
    case Format::KZ:
    case Format::KC: return DataType::kUInt16;
  }
  return DataType::kUInt16;
}

std::int32_t QualityCode(Quality quality) {
  switch (quality) {
    case Quality::kGood: return kQualityGood;
    case Quality::kStale: return kQualityStale;
    case Quality::kBad: return kQualityBad;
  }
  return kQualityBad;
}

std::uint32_t SignedToField(std::int32_t value) { return static_cast<std::uint32_t>(value); }
std::int32_t FieldToSigned(std::uint32_t field) { return static_cast<std::int32_t>(field); }

namespace {

bool Signed(DataType type) { return type == DataType::kInt16 || type == DataType::kInt32 || type == DataType::kInt64; }

void SetQuality(Metric& metric, Quality quality) {
  auto* properties = metric.mutable_properties();
  properties->add_keys(kQualityProperty);
  auto* value = properties->add_values();
  value->set_type(static_cast<std::uint32_t>(DataType::kInt32));
  // The code travels as an Int32 property: stale is 500, good is 192, bad is 0.
  value->set_int_value(SignedToField(QualityCode(quality)));
}

}  // namespace

void SetMetricValue(Metric& metric, const GateConfig& gate, const GateSnapshot& snapshot, bool withType,
                    bool withQuality) {
  const DataType type = DataTypeOf(gate.format);
  if (withType) metric.set_datatype(static_cast<std::uint32_t>(type));
  if (withQuality) SetQuality(metric, snapshot.quality);
  // Datatype and quality are already set; a gate never read gets is_null and no value field.
  if (!snapshot.hasValue) {
    metric.set_is_null(true);
    return;
  }
  const double number = snapshot.value.number;
  switch (type) {
    // Any nonzero number is true; 0.0 is false.
    case DataType::kBoolean: metric.set_boolean_value(number != 0.0); break;
    case DataType::kString: metric.set_string_value(snapshot.value.text); break;
    case DataType::kFloat: metric.set_float_value(static_cast<float>(number)); break;
    case DataType::kDouble: metric.set_double_value(number); break;
    case DataType::kInt16:
    // The number is truncated to 32 bits and stored as its two's complement, so -1 becomes
    // 0xFFFFFFFF.
    case DataType::kInt32: metric.set_int_value(SignedToField(static_cast<std::int32_t>(number))); break;
    case DataType::kUInt16:
    case DataType::kUInt32: metric.set_int_value(static_cast<std::uint32_t>(number)); break;
    // Going through int64 keeps a negative number as its two's complement in the 64-bit field.
    case DataType::kInt64: metric.set_long_value(static_cast<std::uint64_t>(static_cast<std::int64_t>(number))); break;
  }
}

bool CommandValue(const Metric& metric, const GateConfig& gate, WriteValue& value, std::string& error) {
  const DataType gateType = DataTypeOf(gate.format);
  // The signedness comes from the metric's own datatype if it has one, else from the gate's type.
  // An int_value of 0xFFFFFFFF reads -1 as Int16 but 4294967295 as UInt16.
  const bool signedField = metric.has_datatype() ? Signed(static_cast<DataType>(metric.datatype())) : Signed(gateType);
  // Reset so that a failed call leaves no value from an earlier metric.
  value = WriteValue{};
  switch (metric.value_case()) {
    case Metric::kBooleanValue:
      if (!gate.format.bit) {
        error = "a Boolean writes a bit gate only; '" + gate.name + "' is " + DataTypeName(gateType);
        return false;
      }
      value.kind = WriteValue::Kind::kBoolean;
      value.boolean = metric.boolean_value();
      return true;
    case Metric::kIntValue:
      // Numeric fields set only number; kind stays as the reset left it.
      value.number = signedField ? FieldToSigned(metric.int_value()) : static_cast<double>(metric.int_value());
      return true;
    case Metric::kLongValue:
      value.number = signedField ? static_cast<double>(static_cast<std::int64_t>(metric.long_value()))
                                 : static_cast<double>(metric.long_value());
      return true;
    case Metric::kFloatValue: value.number = metric.float_value(); return true;
    case Metric::kDoubleValue: value.number = metric.double_value(); return true;
    case Metric::kStringValue:
      // A KC gate takes the characters as they are; any other gate takes the string as S5
      // notation.
      value.kind = gate.format.TextValue() ? WriteValue::Kind::kText : WriteValue::Kind::kS5Text;
      value.text = metric.string_value();
      return true;
    default: break;
  }
  // Reached for a null metric or any other value case.
  error = metric.is_null() ? "a null value writes nothing" : "the command carries no value the gateway can write";
  return false;
}

}  // namespace oxak7::gateway::sparkplug
