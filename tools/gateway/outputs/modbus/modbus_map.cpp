/*
 * Maps each unit's Modbus addresses onto a station's gates and word ranges, and turns requests
 * into values to answer or writes to carry out. BuildMap splits each station's mappings into
 * register and bit tables sorted by address, which point back into the config, so the config must
 * outlive the map. ReadValues and PlanWrite both use Cover to find the entries spanning a request,
 * then read snapshot data or build writes entry by entry. KG gates travel as IEEE 754 single
 * floats over two registers, high word first.
 */
#include "modbus_map.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "value_text.h"

namespace oxak7::gateway::modbus {
namespace {

// True for a word gate in KG format, the one kind exchanged as a float rather than as raw words.
bool IsKg(const GateConfig& gate) { return !gate.format.bit && gate.format.format == s5data::Format::KG; }

const GateConfig& GateOf(const UnitMap& map, const ModbusMapping& entry) {
  return map.station->gates[static_cast<std::size_t>(entry.gateIndex)];
}

// The entries that cover [address, address + count), in order, each
// address once; false when one address is in none. Read-only tables see
// only the read-only entries.
bool Cover(const std::vector<ModbusMapping>& entries, int address, int count, bool readOnlyTable,
           std::vector<const ModbusMapping*>& covered) {
  int next = address;
  const int end = address + count;
  // Starts from the last entry at or before `address`, since it may still reach into the span.
  // With entries at 0 (count 2) and 2 (count 2), a request at 1 for 3 takes entry 0 (next 2), then
  // entry 2 (next 4), and succeeds. An entry starting past `next` is a gap and fails.
  auto it = std::upper_bound(entries.begin(), entries.end(), address,
                             [](int at, const ModbusMapping& entry) { return at < entry.address; });
  if (it != entries.begin()) --it;
  for (; it != entries.end() && next < end; ++it) {
    // An entry that ends before `next`, such as one lying inside an earlier one, is skipped.
    if (it->address + it->count <= next) continue;
    if (it->address > next) return false;
    if (readOnlyTable && it->writable) return false;
    covered.push_back(&*it);
    next = it->address + it->count;
  }
  return next >= end;
}

// "register 5" for one, "registers 5-7" for three.
std::string Span(const char* what, int address, int count) {
  return std::string(what) + (count > 1 ? "s " : " ") + std::to_string(address) +
         (count > 1 ? "-" + std::to_string(address + count - 1) : "");
}

}  // namespace

void FloatToRegisters(float value, std::uint16_t& high, std::uint16_t& low) {
  // 1.0f is 0x3F800000, which gives high 0x3F80 and low 0x0000.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  high = static_cast<std::uint16_t>(bits >> 16);
  low = static_cast<std::uint16_t>(bits & 0xFFFFU);
}

float RegistersToFloat(std::uint16_t high, std::uint16_t low) {
  return std::bit_cast<float>((static_cast<std::uint32_t>(high) << 16) | low);
}

std::vector<UnitMap> BuildMap(const GatewayConfig& config) {
  std::vector<UnitMap> map;
  for (const auto& station : config.stations) {
    // A station with no mappings gets no unit entry.
    if (station.modbus.mappings.empty()) continue;
    UnitMap unit;
    unit.unit = station.ModbusUnit();
    unit.station = &station;
    for (const auto& entry : station.modbus.mappings) (entry.bit ? unit.bits : unit.registers).push_back(entry);
    const auto byAddress = [](const ModbusMapping& a, const ModbusMapping& b) { return a.address < b.address; };
    // Cover's binary search depends on this ascending order by address.
    std::sort(unit.registers.begin(), unit.registers.end(), byAddress);
    std::sort(unit.bits.begin(), unit.bits.end(), byAddress);
    map.push_back(std::move(unit));
  }
  return map;
}

const UnitMap* FindUnit(const std::vector<UnitMap>& map, int unit) {
  for (const auto& entry : map) {
    // A linear search; if two stations share a unit number, the first listed wins.
    if (entry.unit == unit) return &entry;
  }
  return nullptr;
}

Exception ReadValues(const UnitMap& map, const StationSnapshot& snapshot, const Request& request,
                     std::vector<std::uint16_t>& values) {
  const auto function = static_cast<Function>(request.function);
  // Discrete inputs and input registers show only the read-only entries; coils and holding
  // registers show all of them.
  const bool readOnlyTable = function == Function::kReadDiscreteInputs || function == Function::kReadInputRegisters;
  std::vector<const ModbusMapping*> covered;
  if (!Cover(request.ReadsBits() ? map.bits : map.registers, request.address, request.count, readOnlyTable, covered))
    return Exception::kIllegalDataAddress;
  // The address check comes first, so an unmapped address gets Illegal Data Address even while the
  // station is down.
  if (snapshot.condition != StationCondition::kOnline) return Exception::kGatewayTargetFailed;
  values.clear();
  const int end = request.address + request.count;
  for (const ModbusMapping* entry : covered) {
    const int first = std::max(request.address, entry->address);
    const int last = std::min(end, entry->address + entry->count);
    if (entry->range >= 0) {
      const WordRangeSnapshot& range = snapshot.ranges[static_cast<std::size_t>(entry->range)];
      for (int at = first; at < last; ++at) {
        const auto offset = static_cast<std::size_t>(at - entry->address);
        // One word of bad quality fails the whole read rather than answering part of it.
        if (range.quality[offset] != Quality::kGood) return Exception::kGatewayTargetFailed;
        values.push_back(range.words[offset]);
      }
      continue;
    }
    const GateSnapshot& gate = snapshot.gates[static_cast<std::size_t>(entry->gateIndex)];
    if (!gate.hasValue || gate.quality != Quality::kGood) return Exception::kGatewayTargetFailed;
    if (entry->bit) {
      values.push_back(gate.raw != 0 ? 1 : 0);
      continue;
    }
    std::vector<std::uint16_t> words = WordsOf(gate.raw, entry->count);
    // For KG the first two raw words are replaced by the float's registers. A read may take only
    // some of a gate's words, through the slice from first to last.
    if (IsKg(GateOf(map, *entry))) FloatToRegisters(static_cast<float>(gate.value.number), words[0], words[1]);
    for (int at = first; at < last; ++at) values.push_back(words[static_cast<std::size_t>(at - entry->address)]);
  }
  return Exception::kNone;
}

Exception PlanWrite(const UnitMap& map, const Request& request, std::vector<PlannedWrite>& writes, std::string& why) {
  const bool bits = !request.bits.empty();
  std::vector<const ModbusMapping*> covered;
  if (!Cover(bits ? map.bits : map.registers, request.address, request.count, false, covered))
    return Exception::kIllegalDataAddress;
  for (const ModbusMapping* entry : covered) {
    // Writability is checked for every entry before any write is planned, so a read-only entry
    // anywhere in the span refuses the request with its own message.
    if (!entry->writable) {
      why = Span(bits ? "coil" : "register", entry->address, entry->count) + (entry->count > 1 ? " are" : " is") +
            " read-only";
      return Exception::kIllegalDataAddress;
    }
  }
  const int end = request.address + request.count;
  for (const ModbusMapping* entry : covered) {
    const int first = std::max(request.address, entry->address);
    const int last = std::min(end, entry->address + entry->count);
    const auto at = static_cast<std::size_t>(first - request.address);
    PlannedWrite write;
    write.what = Span(bits ? "coil" : "register", first, last - first);
    if (entry->range >= 0) {
      const WordRangeConfig& range = map.station->wordRanges[static_cast<std::size_t>(entry->range)];
      // The DB word shifts by the offset into the entry: a range at DW10 mapped at register 100
      // and written from 102 starts at DW12.
      write.words = WordsToWrite{
          range.db, range.word + (first - entry->address),
          std::vector<std::uint16_t>(request.words.begin() + static_cast<std::ptrdiff_t>(at),
                                     request.words.begin() + static_cast<std::ptrdiff_t>(at) + (last - first))};
      writes.push_back(std::move(write));
      continue;
    }
    const GateConfig& gate = GateOf(map, *entry);
    write.gate = gate.name;
    if (bits) {
      write.value.kind = WriteValue::Kind::kBoolean;
      write.value.boolean = request.bits[at];
    } else if (first != entry->address || last != entry->address + entry->count) {
      why = "gate '" + gate.name + "' is " + Span("register", entry->address, entry->count) + ": write them together";
      return Exception::kIllegalDataAddress;
    } else if (IsKg(gate)) {
      const float value = RegistersToFloat(request.words[at], request.words[at + 1]);
      if (!std::isfinite(value)) {
        why = "gate '" + gate.name + "': the registers hold no finite number";
        return Exception::kIllegalDataValue;
      }
      write.value.number = value;
    } else {
      // The words as the PLC is to hold them, in the format's own notation.
      GateSnapshot raw;
      raw.hasValue = true;
      // The words are joined into a raw value and rendered in the gate's S5 notation, which is
      // passed on as text.
      raw.raw =
          RawOf(std::vector<std::uint16_t>(request.words.begin() + static_cast<std::ptrdiff_t>(at),
                                           request.words.begin() + static_cast<std::ptrdiff_t>(at) + entry->count));
      write.value.kind = WriteValue::Kind::kS5Text;
      write.value.text = S5Notation(gate, raw);
    }
    std::vector<std::uint16_t> encoded;
    // Encode checks the value against the gate's format and its min and max; on failure the reason
    // gets the gate's name in front.
    if (!Encode(gate.format, write.value, gate.min, gate.max, encoded, why)) {
      why.insert(0, "gate '" + gate.name + "': ");
      return Exception::kIllegalDataValue;
    }
    writes.push_back(std::move(write));
  }
  return Exception::kNone;
}

std::string DescribeMap(const GatewayConfig& config) {
  const std::vector<UnitMap> map = BuildMap(config);
  // Gives an empty text when no station maps any address.
  if (map.empty()) return {};
  const ModbusConfig& server = config.modbus;
  std::string text = server.enabled ? "modbus server on " + server.bind + " port " + std::to_string(server.port) +
                                          ", at most " + std::to_string(server.maxConnections) + " connections\n"
                                    : "modbus server off ([modbus] enabled = false); its map:\n";
  for (const auto& unit : map) {
    text += "  unit " + std::to_string(unit.unit) + ": station " + unit.station->name + "\n";
    for (const auto* entries : {&unit.registers, &unit.bits}) {
      for (const auto& entry : *entries) {
        std::string line = "    " + Span(entry.bit ? "coil" : "holding register", entry.address, entry.count);
        // Read-only entries are also served from the discrete-input or input-register table, and
        // the line says so.
        if (!entry.writable) line += entry.bit ? " and discrete input" : " and input register";
        line += entry.count > 1 && !entry.writable ? "s: " : ": ";
        if (entry.range >= 0) {
          const WordRangeConfig& range = unit.station->wordRanges[static_cast<std::size_t>(entry.range)];
          line += "DB" + std::to_string(range.db) + ".DW" + std::to_string(range.word) +
                  (range.count > 1 ? "-" + std::to_string(range.word + range.count - 1) : "") + " (group " +
                  range.group + ")";
        } else {
          const GateConfig& gate = GateOf(unit, entry);
          line += "gate " + gate.name + " (" + gate.addressText + ", " + gate.format.Name() +
                  (IsKg(gate) ? ", IEEE 754 single, high word first" : "") + ")";
        }
        text += line + (entry.writable ? ", writable\n" : ", read-only\n");
      }
    }
  }
  return text;
}

}  // namespace oxak7::gateway::modbus
