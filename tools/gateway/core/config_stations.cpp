// [groups] and each [[station]] with its [[station.gate]] entries.
#include <cmath>
#include <map>
#include <set>

#include "config_sections.h"
#include "oxak7/hostkit/port_name.h"

namespace oxak7::gateway::configload {

void ReadGroups(Reader& r, const toml::table& root, GatewayConfig& config) {
  const toml::table* table = r.Table(root, "groups");
  if (table == nullptr) {
    // A file that names no station yet needs no poll group either.
    if (root.get("station") != nullptr)
      r.Error(root.source(), "no [groups] table: name at least one poll group and its period in seconds");
    return;
  }
  for (const auto& [key, node] : *table) {
    // Each key of [groups] is a group name and its value is the period in seconds. A name that
    // fails GoodName is reported but still added when its period is good.
    PollGroup group{std::string(key.str()), 0.0};
    if (!GoodName(group.name)) r.Error(key.source(), "poll group name '" + group.name + "': use " + kNameRule);
    // The group's own name serves as the key, so Number reads the very entry being iterated. Only
    // a period in [0.01, 86400] adds the group.
    if (r.Number(*table, group.name.c_str(), 0.01, 86400, group.periodSeconds)) config.groups.push_back(group);
  }
  if (table->empty()) r.Error(table->source(), "[groups] names no poll group");
}

// Keys that mean nothing for a gate's kind of value are refused rather than
// silently ignored: the one who wrote them expected something of them.
void RefuseMeaninglessKeys(Reader& r, const toml::table& table, const GateConfig& gate) {
  std::vector<const char*> keys;
  std::string why;
  // Bits and KC refuse all four keys. KH and KM refuse only scale and offset, keeping min and max
  // as raw limits. Other formats refuse none. gate.format must already be set, which is why
  // ReadGate calls this last.
  if (gate.format.bit) {
    keys = {"scale", "offset", "min", "max"};
    why = "a bit is 0 or 1";
  } else if (gate.format.format == s5data::Format::KC) {
    keys = {"scale", "offset", "min", "max"};
    why = "a KC gate holds two characters, not a number";
  } else if (gate.format.format == s5data::Format::KH || gate.format.format == s5data::Format::KM) {
    keys = {"scale", "offset"};
    why = std::string("a ") + std::string(s5data::FormatName(gate.format.format)) +
          " gate is a bit pattern, not a quantity (min and max limit its raw value)";
  }
  for (const char* key : keys) {
    if (const toml::node* node = table.get(key)) {
      r.Error(node->source(), "gate '" + gate.name + "': '" + key + "' means nothing here: " + why);
    }
  }
}

void ReadGate(Reader& r, const toml::table& table, const GatewayConfig& config, GateConfig& gate) {
  r.OnlyKeys(table, "a gate",
             {"name", "address", "format", "group", "deadband", "scale", "offset", "writable", "min", "max", "unit"});
  if (!r.String(table, "name", gate.name)) {
    if (table.get("name") == nullptr) r.Error(table.source(), "a gate without a name");
  } else if (!GoodName(gate.name)) {
    r.Error(table.get("name")->source(), "gate name '" + gate.name + "': use " + kNameRule);
  }
  std::string formatName;
  const bool haveFormat = r.String(table, "format", formatName);
  // The address is read before the format, because whether the address is a bit decides which
  // formats are allowed.
  if (r.String(table, "address", gate.addressText)) {
    const toml::source_region& where = table.get("address")->source();
    const auto address = s5data::ParseAddress(gate.addressText);
    if (!address.ok()) {
      r.Error(where, "gate '" + gate.name + "': " + address.error);
    } else if (address.value.IsRange()) {
      r.Error(where, "gate '" + gate.name + "': a gate is one word, one bit or one value; give each word its own gate");
    } else {
      gate.address = address.value;
      gate.format.bit = address.value.IsBit();
    }
  } else if (table.get("address") == nullptr) {
    r.Error(table.source(), "gate '" + gate.name + "' has no address");
  }
  if (haveFormat) {
    const toml::source_region& where = table.get("format")->source();
    const auto format = s5data::FormatFromName(formatName);
    // A bit address allows only "bit" as a format, and the format is left as it was.
    if (gate.format.bit) {
      if (formatName != "bit") r.Error(where, "gate '" + gate.name + "': a bit address takes no format but \"bit\"");
    } else if (formatName == "bit") {
      r.Error(where, "gate '" + gate.name + "': format \"bit\" needs a bit address: name the bit in the address (" +
                         "DB1.D0.3 is bit 3 of DB1.DW0) and leave the format out, or give a word format (" +
                         s5data::FormatNameList() + ")");
    } else if (!format) {
      r.Error(where,
              "gate '" + gate.name + "': unknown format '" + formatName + "' (" + s5data::FormatNameList() + ")");
    } else {
      gate.format.format = *format;
      // CheckWordsFit returns an empty text when the format's words fit at the address; otherwise
      // it returns the reason.
      const std::string fit = s5data::CheckWordsFit(gate.address, gate.format.Words());
      if (!fit.empty()) r.Error(where, "gate '" + gate.name + "': " + fit);
    }
  } else if (!gate.format.bit) {
    gate.format.format = s5data::Format::Default;
  }
  if (r.String(table, "group", gate.group)) {
    if (config.Group(gate.group) == nullptr) {
      r.Error(table.get("group")->source(), "gate '" + gate.name + "': no poll group '" + gate.group + "' in [groups]");
    }
  } else if (table.get("group") == nullptr) {
    if (config.groups.size() == 1) {
      gate.group = config.groups.front().name;
    } else {
      r.Error(table.source(), "gate '" + gate.name + "' names no poll group (there is more than one)");
    }
  }
  r.Number(table, "deadband", 0, 1e300, gate.deadband);
  r.Number(table, "offset", -1e300, 1e300, gate.format.scale.offset);
  if (r.Number(table, "scale", -1e300, 1e300, gate.format.scale.factor) && gate.format.scale.factor == 0.0) {
    r.Error(table.get("scale")->source(), "gate '" + gate.name + "': a scale of 0 loses the value");
  }
  r.Bool(table, "writable", gate.writable);
  double limit = 0;
  // limit is reused for both keys. min and max are each optional, and max below min is reported at
  // max.
  if (r.Number(table, "min", -1e300, 1e300, limit)) gate.min = limit;
  if (r.Number(table, "max", -1e300, 1e300, limit)) gate.max = limit;
  if (gate.min && gate.max && *gate.min > *gate.max)
    r.Error(table.get("max")->source(), "gate '" + gate.name + "': max is below min");
  r.String(table, "unit", gate.unit);
  RefuseMeaninglessKeys(r, table, gate);
  // The gate's line is used by CheckOverlaps and RefuseRangeOverGuardedGates to point back at the
  // gate.
  gate.line = static_cast<int>(table.source().begin.line);
}

// Whether the gate has an address of its own (one that was refused is said already).
bool Placed(const GateConfig& gate) {
  // The address text is parsed again rather than gate.address being trusted. A gate whose address
  // failed to parse, or was a range, gives false.
  const auto address = s5data::ParseAddress(gate.addressText);
  return address.ok() && !address.value.IsRange();
}

// Whether two gates share a bit of the PLC's memory: words that overlap,
// where a bit gate covers only its bit (two bits of one word do not
// overlap; a bit and its word do).
bool Overlap(const GateConfig& a, const GateConfig& b) {
  if (!Placed(a) || !Placed(b)) return false;  // said already
  if (a.address.db != b.address.db) return false;
  const int aEnd = a.address.word + a.format.Words();
  const int bEnd = b.address.word + b.format.Words();
  if (a.address.word >= bEnd || b.address.word >= aEnd) return false;
  // Two bit gates overlap only on the same bit number. Example: DB1.D0.3 and DB1.D0.5 do not
  // overlap, while DB1.D0.3 and a word gate at DB1.DW0 do.
  return !(a.format.bit && b.format.bit) || a.address.bit == b.address.bit;
}

// A write to one gate must not change another writable gate's value behind
// its back (a KG at DW0 and a KF at DW1, two gates on one word, a word and
// its bit): refused. A writable gate over a read-only one changes what that
// one shows, which may be meant (a word and the bits it is read as): warned.
// Each is said at the later gate's address.
void CheckOverlaps(Reader& r, const toml::array& tables, const StationConfig& station) {
  // tables[later] matches gates[later] because ReadStation pushes one gate for each table. Gates
  // without an address key are skipped, since their error has been reported already.
  const auto& gates = station.gates;
  for (std::size_t later = 1; later < gates.size(); ++later) {
    const toml::node* address = tables[later].as_table()->get("address");
    if (address == nullptr) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const GateConfig& a = gates[earlier];
      const GateConfig& b = gates[later];
      // Pairs where neither gate is writable are skipped. Each pair is looked at once, with the
      // earlier gate as a.
      if (!(a.writable || b.writable) || !Overlap(a, b)) continue;
      const std::string pair = "gate '" + b.name + "' (" + b.addressText + ") overlaps gate '" + a.name + "' (" +
                               a.addressText + ", line " + std::to_string(a.line) + ")";
      if (a.writable && b.writable) {
        r.Error(address->source(), pair +
                                       ": both are writable, so a write to one changes the other; give "
                                       "each writable gate words of its own");
      } else {
        const GateConfig& written = a.writable ? a : b;
        const GateConfig& shown = a.writable ? b : a;
        r.Warn(address->source(),
               pair + ": a write to '" + written.name + "' also changes what read-only '" + shown.name + "' shows");
      }
    }
  }
}

void ReadStation(Reader& r, const toml::table& table, const GatewayConfig& config, StationConfig& station) {
  r.OnlyKeys(
      table, "a station",
      {"name", "port", "simulator", "baud", "data_bits", "parity", "stop_bits", "timeout_ms", "number", "fail_rounds",
       "reopen_min", "reopen_max", "write_queue", "write_timeout", "allow_release", "gate", "modbus_unit", "modbus"});
  if (!r.String(table, "name", station.name)) {
    if (table.get("name") == nullptr) r.Error(table.source(), "a station without a name");
  } else if (!GoodName(station.name)) {
    r.Error(table.get("name")->source(), "station name '" + station.name + "': use " + kNameRule);
  }
  r.Bool(table, "simulator", station.simulator);
  // simulator is read first because it decides whether port is refused or required.
  if (station.simulator) {
    if (table.get("port") != nullptr)
      r.Error(table.get("port")->source(), "station '" + station.name + "': a simulator station has no port");
  } else if (r.String(table, "port", station.port)) {
    // The driver keeps a port name in a field of 11 characters; a longer
    // name (/dev/ttyUSB0, /dev/serial/by-id/...) is followed to its device at
    // every open. One whose device has no name that fits is refused now.
    const hostkit::DriverPortName resolved = hostkit::ResolveDriverPortName(station.port);
    // Only the too-long problem is refused while loading. Other results of the port name check are
    // not refused here.
    if (station.port.empty()) {
      r.Error(table.get("port")->source(), "station '" + station.name + "': an empty port name");
    } else if (resolved.problem == hostkit::PortNameProblem::kTooLong) {
      r.Error(table.get("port")->source(), "station '" + station.name + "': " + resolved.error);
    }
  } else if (table.get("port") == nullptr) {
    r.Error(table.source(), "station '" + station.name + "' has no port");
  }
  r.Unsigned(table, "baud", 50, 65535, station.baud);
  r.Unsigned(table, "data_bits", 5, 8, station.dataBits);
  if (r.String(table, "parity", station.parity)) {
    static const std::set<std::string> kParities = {"none", "odd", "even", "mark", "space"};
    if (!kParities.count(station.parity))
      r.Error(table.get("parity")->source(), "parity is none, odd, even, mark or space");
  }
  if (r.String(table, "stop_bits", station.stopBits) && station.stopBits != "1" && station.stopBits != "1.5" &&
      station.stopBits != "2") {
    r.Error(table.get("stop_bits")->source(), "stop_bits is \"1\", \"1.5\" or \"2\"");
  }
  r.Unsigned(table, "timeout_ms", 10, 60000, station.timeoutMs);
  r.Unsigned(table, "number", 0, 99, station.number);
  r.Unsigned(table, "fail_rounds", 1, 1000, station.failedRoundsBeforeReopen);
  // This follows the same given-or-default pattern as reconnect_min and reconnect_max in [mqtt].
  const bool minGiven = r.Number(table, "reopen_min", 0.01, 3600, station.reopenMinSeconds);
  const bool maxGiven = r.Number(table, "reopen_max", 0.01, 3600, station.reopenMaxSeconds);
  r.MinNotAboveMax(table, "reopen_min", "reopen_max", minGiven, maxGiven, station.reopenMinSeconds,
                   station.reopenMaxSeconds);
  r.Unsigned(table, "write_queue", 1, 1000, station.writeQueue);
  r.Number(table, "write_timeout", 0.1, 600, station.writeTimeoutSeconds);
  r.Bool(table, "allow_release", station.allowRelease);

  const toml::array* gates = r.Tables(table, "gate");
  if (gates == nullptr) {
    if (table.get("gate") == nullptr) r.Error(table.source(), "station '" + station.name + "' has no [[station.gate]]");
    return;
  }
  std::set<std::string> names;
  for (const auto& node : *gates) {
    GateConfig gate;
    ReadGate(r, *node.as_table(), config, gate);
    // Unnamed gates skip the duplicate check. The duplicate is reported at the second gate's name
    // key.
    if (!gate.name.empty() && !names.insert(gate.name).second) {
      r.Error(node.as_table()->get("name")->source(),
              "station '" + station.name + "' has two gates named '" + gate.name + "'");
    }
    // Each gate is pushed even when it has errors or a duplicate name, which keeps station.gates
    // aligned with the tables for CheckOverlaps.
    station.gates.push_back(std::move(gate));
  }
  // Overlaps are checked only after all the station's gates have been read.
  CheckOverlaps(r, *gates, station);
}

}  // namespace oxak7::gateway::configload
