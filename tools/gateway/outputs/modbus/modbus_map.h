// The register map: which station answers to a unit id, and what each of
// its coils and registers shows. Reads are answered from a station's last
// snapshot; writes become the station's write orders.
//
// A DB word range shows its words one to one. A word gate shows its word as
// the PLC holds it (no scale); a KG gate is two registers holding its value
// (scaled, as published) as an IEEE 754 single, high word first. A bit gate
// is a coil. Read-only entries are also input registers (discrete inputs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config.h"
#include "gateway_state.h"
#include "modbus_request.h"
#include "write_order.h"

namespace oxak7::gateway::modbus {

struct UnitMap {
  int unit = 0;
  const StationConfig* station = nullptr;
  std::vector<ModbusMapping> registers;  // by address
  std::vector<ModbusMapping> bits;       // by address
};

// The units of the stations with a [[station.modbus]] entry.
std::vector<UnitMap> BuildMap(const GatewayConfig& config);
const UnitMap* FindUnit(const std::vector<UnitMap>& map, int unit);

// The values a read asks for (0 or 1 for bits); an exception when an
// address is not mapped in the function's table (0x02) or a value is not
// vouched for: the station not online, a value stale or bad (0x0B).
Exception ReadValues(const UnitMap& map, const StationSnapshot& snapshot, const Request& request,
                     std::vector<std::uint16_t>& values);

// One write order's part of a write request.
struct PlannedWrite {
  std::string gate;  // a gate's value, or
  WriteValue value;
  std::optional<WordsToWrite> words;  // DB words as they are
  std::string what;                   // for the log: "register 1000", "coils 3-4"
};
// The orders a write request becomes, in address order; an exception when
// an address is not mapped or not writable (0x02), a KG gate is not written
// whole (0x02) or a value is not one the gate takes (0x03, `why` says why).
Exception PlanWrite(const UnitMap& map, const Request& request, std::vector<PlannedWrite>& writes, std::string& why);

// The IEEE 754 single of a KG gate's value as two registers, high word first, and back.
void FloatToRegisters(float value, std::uint16_t& high, std::uint16_t& low);
float RegistersToFloat(std::uint16_t high, std::uint16_t low);

// The map as `--check` prints it; empty when no station maps anything.
std::string DescribeMap(const GatewayConfig& config);

}  // namespace oxak7::gateway::modbus
