// A station's [[station.modbus]] entries and the checks of the whole map.
#include <map>
#include <set>

#include "config_sections.h"

namespace oxak7::gateway::configload {

// "0-99" or "7": the first and last word of a range.
bool ParseWordSpan(const std::string& text, int& first, int& last) {
  const auto number = [](const std::string& part, int& out) {
    if (part.empty() || part.size() > 4 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    out = std::stoi(part);
    return true;
  };
  const auto dash = text.find('-');
  if (dash == std::string::npos) return number(text, first) && number(text, last);
  return number(text.substr(0, dash), first) && number(text.substr(dash + 1), last);
}

// A writable range writes its words as they come, past every gate's own
// checks. So it covers no read-only gate (nor the word of a read-only bit:
// the word is written whole) and no gate with limits; such a gate is mapped
// by name, where its checks hold.
void RefuseRangeOverGuardedGates(Reader& r, const toml::node& writable, const WordRangeConfig& range,
                                 const StationConfig& station) {
  // Placed skips gates whose address was refused, since their error has been reported already. A
  // gate in another DB can never share a word with the range.
  const std::string words = s5data::FriendlyText({range.db, range.word, -1, range.count});
  for (const auto& gate : station.gates) {
    if (!Placed(gate) || gate.address.db != range.db) continue;
    // The word spans are half-open. A range "10-19" gives word 10 and count 10, so it covers 10 up
    // to but not including 20. A two-word gate at word 19 gives 19 < 20 and 21 > 10, so it is
    // covered. The same gate at word 20 is skipped.
    if (gate.address.word >= range.word + range.count || gate.address.word + gate.format.Words() <= range.word)
      continue;
    const bool limited = gate.min.has_value() || gate.max.has_value();
    // Only a writable gate with neither min nor max may lie under a writable range. Every other
    // covered gate gets one error, and its advice depends on whether the gate is read-only or
    // limited.
    if (gate.writable && !limited) continue;
    const std::string covered = "station '" + station.name + "': writable words " + words + " cover " +
                                (gate.writable ? "" : "read-only ") + "gate '" + gate.name + "' (" + gate.addressText +
                                ", line " + std::to_string(gate.line) + ")";
    if (!gate.writable) {
      r.Error(writable.source(),
              covered +
                  ": a write of the words would change it; leave its words out of the range or make the "
                  "range read-only");
    } else {
      r.Error(writable.source(), covered +
                                     ", which has limits: a write of the words would pass them by; leave its "
                                     "words out of the range and map the gate by name (gate = \"" +
                                     gate.name + "\")");
    }
  }
}

// One [[station.modbus]] entry: DB words, or a gate by name.
void ReadModbusMapping(Reader& r, const toml::table& table, const GatewayConfig& config, StationConfig& station) {
  ModbusMapping mapping;
  // The entry's position is kept so that CheckModbusMap can place its overlap errors at this entry
  // after all the reading is done.
  mapping.line = static_cast<int>(table.source().begin.line);
  mapping.column = static_cast<int>(table.source().begin.column);
  const std::string where = "station '" + station.name + "': a [[station.modbus]] entry";
  // Whether the key "gate" is present picks the form of the entry. OnlyKeys then refuses any key
  // of the DB-word form, such as db or writable.
  if (table.get("gate") != nullptr) {
    r.OnlyKeys(table, "a [[station.modbus]] entry of a gate", {"gate", "register", "coil"});
    if (!r.String(table, "gate", mapping.gate)) return;
    // The loop does not break, so if two gates share a name, the last one wins.
    for (std::size_t i = 0; i < station.gates.size(); ++i) {
      if (station.gates[i].name == mapping.gate) mapping.gateIndex = static_cast<int>(i);
    }
    if (mapping.gateIndex < 0) {
      r.Error(table.get("gate")->source(), where + " names no gate of the station: '" + mapping.gate + "'");
      return;
    }
    const GateConfig& gate = station.gates[static_cast<std::size_t>(mapping.gateIndex)];
    mapping.bit = gate.format.bit;
    mapping.writable = gate.writable;
    // A bit gate takes one coil. A word gate takes as many registers as its format has words.
    mapping.count = gate.format.bit ? 1 : gate.format.Words();
    const char* key = gate.format.bit ? "coil" : "register";
    const char* other = gate.format.bit ? "register" : "coil";
    // A register given for a bit gate, or a coil given for a word gate, is an error rather than
    // being ignored.
    if (const toml::node* wrong = table.get(other)) {
      r.Error(wrong->source(), "gate '" + gate.name + "' is " +
                                   (gate.format.bit ? "a bit: give it a coil" : "a word value: give it a register"));
      return;
    }
    long long address = 0;
    // An upper bound of 65536 - count keeps the last register at or below 65535, so a two-word
    // gate may start at 65534 at the latest. Integer reports a wrong type or an out-of-range value
    // itself; only a missing key needs its own message here.
    if (!r.Integer(table, key, 0, 65536 - mapping.count, address)) {
      if (table.get(key) == nullptr)
        r.Error(table.source(), where + " of gate '" + gate.name + "' has no '" + key + "'");
      return;
    }
    mapping.address = static_cast<int>(address);
    station.modbus.mappings.push_back(mapping);
    return;
  }
  r.OnlyKeys(table, "a [[station.modbus]] entry of DB words", {"db", "words", "register", "writable", "group"});
  WordRangeConfig range;
  range.line = mapping.line;
  long long db = 0;
  std::string words;
  long long address = 0;
  // All three keys are read before anything returns, so one pass reports every missing or wrong
  // key together.
  const bool haveDb = r.Integer(table, "db", 0, s5data::kMaxDbNumber, db);
  const bool haveWords = r.String(table, "words", words);
  const bool haveRegister = r.Integer(table, "register", 0, 65535, address);
  for (const char* key : {"db", "words", "register"}) {
    if (table.get(key) == nullptr) r.Error(table.source(), where + " has no '" + key + "' (or 'gate')");
  }
  int first = 0;
  int last = 0;
  if (haveWords && !ParseWordSpan(words, first, last)) {
    r.Error(table.get("words")->source(), "words \"" + words + "\": give the first and last word, as \"0-99\"");
    return;
  }
  if (haveWords && (last < first || last > s5data::kMaxWordAddress)) {
    r.Error(table.get("words")->source(), "words \"" + words + "\": words run from 0 to " +
                                              std::to_string(s5data::kMaxWordAddress) +
                                              ", the first not after the last");
    return;
  }
  // The problems have been reported already. An entry that lacks any of the three values is simply
  // dropped.
  if (!haveDb || !haveWords || !haveRegister) return;
  range.db = static_cast<int>(db);
  range.word = first;
  range.count = last - first + 1;
  // Example: register 65526 with 10 words ends at 65535 and passes. Register 65527 with 10 words
  // gives 65537 > 65536 and is refused.
  if (address + range.count > 65536) {
    r.Error(table.get("register")->source(), "register " + std::to_string(address) + " with " +
                                                 std::to_string(range.count) + " words runs past register 65535");
    return;
  }
  // Bool returns false when writable is absent, so the coverage check runs only for ranges written
  // as writable = true.
  if (r.Bool(table, "writable", range.writable) && range.writable)
    RefuseRangeOverGuardedGates(r, *table.get("writable"), range, station);
  if (r.String(table, "group", range.group)) {
    if (config.Group(range.group) == nullptr) {
      r.Error(table.get("group")->source(), where + ": no poll group '" + range.group + "' in [groups]");
    }
  } else if (table.get("group") == nullptr) {
    if (config.groups.size() == 1) {
      range.group = config.groups.front().name;
    } else {
      r.Error(table.source(), where + " names no poll group (there is more than one)");
    }
  }
  mapping.range = static_cast<int>(station.wordRanges.size());
  mapping.address = static_cast<int>(address);
  mapping.count = range.count;
  mapping.writable = range.writable;
  station.wordRanges.push_back(range);
  station.modbus.mappings.push_back(mapping);
}

// A station's `modbus_unit` and its [[station.modbus]] entries, read after its gates.
void ReadStationModbus(Reader& r, const toml::table& table, const GatewayConfig& config, StationConfig& station) {
  // If modbus_unit is absent, station.modbus.unit keeps its earlier value.
  r.Unsigned(table, "modbus_unit", 0, 255, station.modbus.unit);
  const toml::array* entries = r.Tables(table, "modbus");
  if (entries == nullptr) return;
  // Tables has already refused anything but an array of tables, so as_table yields a table for
  // each node.
  for (const auto& node : *entries) ReadModbusMapping(r, *node.as_table(), config, station);
}

// No two stations answer to one unit id, and no two entries of a station
// share a register (words) or a coil (bits).
void CheckModbusMap(Reader& r, const toml::table& root, const GatewayConfig& config) {
  // The [[station]] array is indexed with s, the index into config.stations, so the two must be in
  // the same order. The array serves only to place the duplicate-unit error.
  const toml::array* tables = root.get("station") != nullptr ? root.get("station")->as_array() : nullptr;
  std::map<int, std::string> units;
  for (std::size_t s = 0; s < config.stations.size(); ++s) {
    const StationConfig& station = config.stations[s];
    // A station without mappings claims no unit, so several such stations may share one.
    if (station.modbus.mappings.empty()) continue;
    // emplace keeps the first station for each unit. A later station with the same unit fails to
    // insert, and taken names that first station in the message.
    const auto [taken, fresh] = units.emplace(station.ModbusUnit(), station.name);
    if (!fresh && tables != nullptr) {
      r.Error((*tables)[s].source(), "station '" + station.name + "' answers to Modbus unit " +
                                         std::to_string(station.ModbusUnit()) + " like station '" + taken->second +
                                         "': give one of them another modbus_unit");
    }
    const auto& maps = station.modbus.mappings;
    // Each entry is compared with every earlier one, and the error goes to the later entry. Coils
    // and registers are separate address spaces. Example: registers 100 with count 2 and 101 with
    // count 1 give "registers 101-101 overlap registers 100-101".
    for (std::size_t later = 1; later < maps.size(); ++later) {
      for (std::size_t earlier = 0; earlier < later; ++earlier) {
        const ModbusMapping& a = maps[earlier];
        const ModbusMapping& b = maps[later];
        if (a.bit != b.bit || a.address >= b.address + b.count || b.address >= a.address + a.count) continue;
        const char* what = a.bit ? "coil" : "register";
        ConfigError error{b.line, b.column,
                          "station '" + station.name + "': " + what + "s " + std::to_string(b.address) + "-" +
                              std::to_string(b.address + b.count - 1) + " overlap " + what + "s " +
                              std::to_string(a.address) + "-" + std::to_string(a.address + a.count - 1) +
                              " of the entry at line " + std::to_string(a.line)};
        // The error is pushed directly because its place comes from the entry's stored line and
        // column, not from a TOML node.
        r.errors.push_back(error);
      }
    }
  }
}

}  // namespace oxak7::gateway::configload
