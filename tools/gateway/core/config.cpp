#include "config.h"

#include "oxak7/hostkit/port_name.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "parser_guard.h"

extern char** environ;

namespace oxak7::gateway {
namespace {

// Collects the problems of one file, each at the place of the node it
// concerns, and reads typed values out of tables.
class Reader {
 public:
  std::vector<ConfigError> errors;
  std::vector<ConfigError> warnings;

  void Error(const toml::source_region& where, const std::string& message) {
    errors.push_back(
        {static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), RestoreFromParser(message)});
  }
  void Warn(const toml::source_region& where, const std::string& message) {
    warnings.push_back({static_cast<int>(where.begin.line), static_cast<int>(where.begin.column), message});
  }

  // Every key of `table` must be one of `known`.
  void OnlyKeys(const toml::table& table, const std::string& what, std::initializer_list<const char*> known) {
    for (const auto& [key, node] : table) {
      bool found = false;
      for (const char* name : known) found = found || key.str() == name;
      if (!found) Error(key.source(), "unknown key '" + std::string(key.str()) + "' in " + what);
    }
  }

  bool String(const toml::table& table, const char* key, std::string& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    if (const auto* value = node->as_string()) {
      out = RestoreFromParser(value->get());
      return true;
    }
    Error(node->source(), std::string("'") + key + "' must be a text");
    return false;
  }

  bool Bool(const toml::table& table, const char* key, bool& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    if (const auto* value = node->as_boolean()) {
      out = value->get();
      return true;
    }
    Error(node->source(), std::string("'") + key + "' must be true or false");
    return false;
  }

  bool Integer(const toml::table& table, const char* key, long long min, long long max, long long& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    const auto* value = node->as_integer();
    if (value == nullptr) {
      Error(node->source(), std::string("'") + key + "' must be a whole number");
      return false;
    }
    if (value->get() < min || value->get() > max) {
      Error(node->source(),
            std::string("'") + key + "' must lie between " + std::to_string(min) + " and " + std::to_string(max));
      return false;
    }
    out = value->get();
    return true;
  }

  template <typename T>
  void Unsigned(const toml::table& table, const char* key, long long min, long long max, T& out) {
    long long value = 0;
    if (Integer(table, key, min, max, value)) out = static_cast<T>(value);
  }

  // A number, whole or not, inside [min, max].
  bool Number(const toml::table& table, const char* key, double min, double max, double& out) {
    const toml::node* node = table.get(key);
    if (node == nullptr) return false;
    double value = 0.0;
    if (const auto* i = node->as_integer()) {
      value = static_cast<double>(i->get());
    } else if (const auto* f = node->as_floating_point()) {
      value = f->get();
    } else {
      Error(node->source(), std::string("'") + key + "' must be a number");
      return false;
    }
    if (!(value >= min && value <= max)) {
      std::ostringstream text;
      text << "'" << key << "' must lie between " << min << " and " << max;
      Error(node->source(), text.str());
      return false;
    }
    out = value;
    return true;
  }

  // A pause that grows from `minKey` to `maxKey`: the one given alone may
  // cross the other's default, which the message then names.
  void MinNotAboveMax(const toml::table& table, const char* minKey, const char* maxKey, bool minGiven, bool maxGiven,
                      double min, double max) {
    if (max >= min) return;
    std::ostringstream text;
    if (minGiven && !maxGiven) {
      text << minKey << " (" << min << " s) lies above the default " << maxKey << " (" << max << " s): give " << maxKey
           << " as well, at least " << min << " s";
      Error(table.get(minKey)->source(), text.str());
    } else if (maxGiven && !minGiven) {
      text << maxKey << " (" << max << " s) lies below the default " << minKey << " (" << min << " s): give " << minKey
           << " as well, at most " << max << " s";
      Error(table.get(maxKey)->source(), text.str());
    } else {
      Error(table.get(maxKey)->source(), std::string(maxKey) + " must not be below " + minKey);
    }
  }

  const toml::table* Table(const toml::table& parent, const char* key) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    if (const auto* table = node->as_table()) return table;
    Error(node->source(), std::string("'") + key + "' must be a table ([" + key + "])");
    return nullptr;
  }

  // [[key]]: an array of tables.
  const toml::array* Tables(const toml::table& parent, const char* key) {
    const toml::node* node = parent.get(key);
    if (node == nullptr) return nullptr;
    const auto* array = node->as_array();
    if (array == nullptr || !array->is_array_of_tables()) {
      Error(node->source(), std::string("'") + key + "' must be a list of tables ([[" + key + "]])");
      return nullptr;
    }
    return array;
  }
};

// Names become topic levels: letters, digits, '-' and '_', not beginning
// with '_' (the gateway's own topics begin so).
bool GoodName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '_') return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}
constexpr const char* kNameRule = "letters, digits, '-' and '_', not beginning with '_'";

void ReadGateway(Reader& r, const toml::table& root, GatewayConfig& config) {
  const toml::table* table = r.Table(root, "gateway");
  if (table == nullptr) return;
  r.OnlyKeys(*table, "[gateway]", {"name", "library", "driver_log_level"});
  if (r.String(*table, "name", config.name) && !GoodName(config.name)) {
    r.Error(table->get("name")->source(), "gateway name '" + config.name + "': use " + kNameRule);
  }
  r.String(*table, "library", config.library);
  r.Unsigned(*table, "driver_log_level", 0, 1000, config.driverLogLevel);
}

std::string FirstLineOf(const std::string& path, bool& ok) {
  std::ifstream in(path);
  std::string line;
  ok = static_cast<bool>(in) && static_cast<bool>(std::getline(in, line));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

void ReadBroker(Reader& r, const toml::table& root, const Environment& environment, BrokerConfig& broker) {
  const toml::table* table = r.Table(root, "mqtt");
  if (table != nullptr) {
    r.OnlyKeys(
        *table, "[mqtt]",
        {"enabled", "host", "port", "client_id", "prefix", "username", "password_file", "ca_file", "tls", "keepalive",
         "reconnect_min", "reconnect_max", "refresh", "metrics_interval", "home_assistant", "discovery_prefix"});
    r.Bool(*table, "enabled", broker.enabled);
    r.String(*table, "host", broker.host);
    r.Unsigned(*table, "port", 1, 65535, broker.port);
    r.String(*table, "client_id", broker.clientId);
    if (r.String(*table, "prefix", broker.prefix) &&
        (broker.prefix.empty() || broker.prefix.find_first_of("+#") != std::string::npos)) {
      r.Error(table->get("prefix")->source(), "the topic prefix must not be empty nor hold '+' or '#'");
    }
    r.String(*table, "username", broker.username);
    if (r.String(*table, "password_file", broker.passwordFile)) {
      bool ok = false;
      broker.password = FirstLineOf(broker.passwordFile, ok);
      if (!ok)
        r.Error(table->get("password_file")->source(), "cannot read the password file '" + broker.passwordFile + "'");
    }
    if (r.String(*table, "ca_file", broker.caFile)) {
      broker.tls = true;
      if (!std::ifstream(broker.caFile))
        r.Error(table->get("ca_file")->source(), "cannot read the CA file '" + broker.caFile + "'");
    }
    r.Bool(*table, "tls", broker.tls);
    r.Unsigned(*table, "keepalive", 5, 65535, broker.keepAliveSeconds);
    const bool minGiven = r.Number(*table, "reconnect_min", 0.1, 3600, broker.reconnectMinSeconds);
    const bool maxGiven = r.Number(*table, "reconnect_max", 0.1, 3600, broker.reconnectMaxSeconds);
    r.MinNotAboveMax(*table, "reconnect_min", "reconnect_max", minGiven, maxGiven, broker.reconnectMinSeconds,
                     broker.reconnectMaxSeconds);
    r.Number(*table, "refresh", 1, 86400, broker.refreshSeconds);
    r.Number(*table, "metrics_interval", 1, 86400, broker.metricsSeconds);
    r.Bool(*table, "home_assistant", broker.homeAssistant);
    r.String(*table, "discovery_prefix", broker.discoveryPrefix);
  }
  if (auto it = environment.find("OXAK7_MQTT_USERNAME"); it != environment.end()) broker.username = it->second;
  if (auto it = environment.find("OXAK7_MQTT_PASSWORD"); it != environment.end()) broker.password = it->second;
}

void ReadHttp(Reader& r, const toml::table& root, HttpConfig& http) {
  const toml::table* table = r.Table(root, "http");
  if (table == nullptr) return;
  r.OnlyKeys(
      *table, "[http]",
      {"port", "bind", "password_file", "cert_file", "key_file", "insecure", "writes", "trend_minutes", "chart_js"});
  r.Unsigned(*table, "port", 0, 65535, http.port);
  r.String(*table, "bind", http.bind);
  if (r.String(*table, "password_file", http.passwordFile)) {
    bool ok = false;
    http.password = FirstLineOf(http.passwordFile, ok);
    if (!ok || http.password.empty()) {
      r.Error(table->get("password_file")->source(), "cannot read a password from '" + http.passwordFile + "'");
    }
  }
  for (const auto& [key, file] : {std::pair<const char*, std::string*>{"cert_file", &http.certFile},
                                  std::pair<const char*, std::string*>{"key_file", &http.keyFile}}) {
    if (r.String(*table, key, *file) && !std::ifstream(*file)) {
      r.Error(table->get(key)->source(), std::string("cannot read the ") + key + " '" + *file + "'");
    }
  }
  if (http.certFile.empty() != http.keyFile.empty()) {
    const char* given = http.certFile.empty() ? "key_file" : "cert_file";
    r.Error(table->get(given)->source(), std::string(given) + " without " +
                                             (http.certFile.empty() ? "cert_file" : "key_file") +
                                             ": HTTPS needs the certificate and its key");
  }
  r.Bool(*table, "insecure", http.insecure);
  if (!IsLoopbackAddress(http.bind)) {
    const toml::node* bind = table->get("bind");
    const toml::source_region& where = bind != nullptr ? bind->source() : table->source();
    // The port may still come from the command line (--http), so the page's
    // guards hold for the address whether the file turns the page on or not.
    const std::string off =
        http.port == 0 ? " (the page is off now, port = 0, but --http PORT would serve it there)" : "";
    if (http.passwordFile.empty()) {
      r.Error(where,
              "the page on " + http.bind + " needs a password_file (only a loopback address goes without)" + off);
    }
    if (!http.Tls() && !http.insecure) {
      r.Error(where, "the page on " + http.bind +
                         " would carry its password in the clear: give cert_file and key_file (HTTPS), or "
                         "insecure = true on a network you trust" +
                         off);
    }
  }
  r.Bool(*table, "writes", http.writes);
  r.Number(*table, "trend_minutes", 0.5, 60, http.trendMinutes);
  r.String(*table, "chart_js", http.chartJs);
}

// A Sparkplug topic level: anything but the MQTT wildcards and '/'.
bool GoodSparkplugId(const std::string& id) {
  return !id.empty() && id.size() <= 128 && id.find_first_of("+#/") == std::string::npos;
}

void ReadSparkplug(Reader& r, const toml::table& root, SparkplugConfig& sparkplug) {
  const toml::table* table = r.Table(root, "sparkplug");
  if (table == nullptr) return;
  sparkplug.line = static_cast<int>(table->source().begin.line);
  r.OnlyKeys(*table, "[sparkplug]",
             {"enabled", "group_id", "edge_node_id", "primary_host", "host", "port", "client_id", "state_dir"});
  r.Bool(*table, "enabled", sparkplug.enabled);
  const std::pair<const char*, std::string*> ids[] = {{"group_id", &sparkplug.groupId},
                                                      {"edge_node_id", &sparkplug.edgeNodeId},
                                                      {"primary_host", &sparkplug.primaryHost}};
  for (const auto& [key, id] : ids) {
    if (r.String(*table, key, *id) && !GoodSparkplugId(*id)) {
      r.Error(table->get(key)->source(),
              std::string("'") + key + "' must be 1 to 128 characters without '+', '#' or '/'");
    }
  }
  r.String(*table, "host", sparkplug.host);
  r.Unsigned(*table, "port", 1, 65535, sparkplug.port);
  r.String(*table, "client_id", sparkplug.clientId);
  if (r.String(*table, "state_dir", sparkplug.stateDir) && sparkplug.stateDir.empty()) {
    r.Error(table->get("state_dir")->source(), "'state_dir' must name a folder");
  }
  if (!sparkplug.enabled) return;
  for (const auto& [key, id] : {ids[0], ids[1]}) {
    if (table->get(key) == nullptr) r.Error(table->source(), std::string("[sparkplug] enabled needs '") + key + "'");
  }
}

void ReadBuffer(Reader& r, const toml::table& root, const std::string& sourceName, const Environment& environment,
                GatewayConfig& config) {
  BufferConfig& buffer = config.buffer;
  // Without a broker session there is nothing to forward.
  const bool forwarded = config.broker.enabled || config.sparkplug.enabled;
  buffer.enabled = forwarded;
  const toml::table* table = r.Table(root, "buffer");
  if (table != nullptr) {
    r.OnlyKeys(*table, "[buffer]", {"enabled", "path", "max_bytes", "max_age", "replay_rate"});
    r.Bool(*table, "enabled", buffer.enabled);
    if (r.String(*table, "path", buffer.path) && buffer.path.empty())
      r.Error(table->get("path")->source(), "the buffer's path must not be empty");
    r.Unsigned(*table, "max_bytes", 64 * 1024, 1LL << 50, buffer.maxBytes);
    r.Number(*table, "max_age", 1, 10 * 365 * 86400.0, buffer.maxAgeSeconds);
    r.Number(*table, "replay_rate", 1, 1e6, buffer.replayRate);
  }
  buffer.enabled = buffer.enabled && forwarded;
  if (buffer.path.empty()) buffer.path = DefaultBufferPath(sourceName, config.name, environment);
}

void ReadGroups(Reader& r, const toml::table& root, GatewayConfig& config) {
  const toml::table* table = r.Table(root, "groups");
  if (table == nullptr) {
    // A file that names no station yet needs no poll group either.
    if (root.get("station") != nullptr)
      r.Error(root.source(), "no [groups] table: name at least one poll group and its period in seconds");
    return;
  }
  for (const auto& [key, node] : *table) {
    PollGroup group{std::string(key.str()), 0.0};
    if (!GoodName(group.name)) r.Error(key.source(), "poll group name '" + group.name + "': use " + kNameRule);
    if (r.Number(*table, group.name.c_str(), 0.01, 86400, group.periodSeconds)) config.groups.push_back(group);
  }
  if (table->empty()) r.Error(table->source(), "[groups] names no poll group");
}

// Keys that mean nothing for a gate's kind of value are refused rather than
// silently ignored: the one who wrote them expected something of them.
void RefuseMeaninglessKeys(Reader& r, const toml::table& table, const GateConfig& gate) {
  std::vector<const char*> keys;
  std::string why;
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
  if (r.Number(table, "min", -1e300, 1e300, limit)) gate.min = limit;
  if (r.Number(table, "max", -1e300, 1e300, limit)) gate.max = limit;
  if (gate.min && gate.max && *gate.min > *gate.max)
    r.Error(table.get("max")->source(), "gate '" + gate.name + "': max is below min");
  r.String(table, "unit", gate.unit);
  RefuseMeaninglessKeys(r, table, gate);
  gate.line = static_cast<int>(table.source().begin.line);
}

// Whether the gate has an address of its own (one that was refused is said already).
bool Placed(const GateConfig& gate) {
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
  return !(a.format.bit && b.format.bit) || a.address.bit == b.address.bit;
}

// A write to one gate must not change another writable gate's value behind
// its back (a KG at DW0 and a KF at DW1, two gates on one word, a word and
// its bit): refused. A writable gate over a read-only one changes what that
// one shows, which may be meant (a word and the bits it is read as): warned.
// Each is said at the later gate's address.
void CheckOverlaps(Reader& r, const toml::array& tables, const StationConfig& station) {
  const auto& gates = station.gates;
  for (std::size_t later = 1; later < gates.size(); ++later) {
    const toml::node* address = tables[later].as_table()->get("address");
    if (address == nullptr) continue;
    for (std::size_t earlier = 0; earlier < later; ++earlier) {
      const GateConfig& a = gates[earlier];
      const GateConfig& b = gates[later];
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
  if (station.simulator) {
    if (table.get("port") != nullptr)
      r.Error(table.get("port")->source(), "station '" + station.name + "': a simulator station has no port");
  } else if (r.String(table, "port", station.port)) {
    // The driver keeps a port name in a field of 11 characters; a longer
    // name (/dev/ttyUSB0, /dev/serial/by-id/...) is followed to its device at
    // every open. One whose device has no name that fits is refused now.
    const hostkit::DriverPortName resolved = hostkit::ResolveDriverPortName(station.port);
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
    if (!gate.name.empty() && !names.insert(gate.name).second) {
      r.Error(node.as_table()->get("name")->source(),
              "station '" + station.name + "' has two gates named '" + gate.name + "'");
    }
    station.gates.push_back(std::move(gate));
  }
  CheckOverlaps(r, *gates, station);
}

void ReadModbus(Reader& r, const toml::table& root, ModbusConfig& modbus) {
  const toml::table* table = r.Table(root, "modbus");
  if (table == nullptr) return;
  r.OnlyKeys(*table, "[modbus]", {"enabled", "bind", "port", "max_connections", "idle_timeout"});
  r.Bool(*table, "enabled", modbus.enabled);
  if (r.String(*table, "bind", modbus.bind)) {
    in_addr v4{};
    in6_addr v6{};
    if (modbus.bind != "localhost" && inet_pton(AF_INET, modbus.bind.c_str(), &v4) != 1 &&
        inet_pton(AF_INET6, modbus.bind.c_str(), &v6) != 1) {
      r.Error(table->get("bind")->source(), "bind '" + modbus.bind + "' is no IPv4 or IPv6 address");
    }
  }
  r.Unsigned(*table, "port", 1, 65535, modbus.port);
  r.Unsigned(*table, "max_connections", 1, 1000, modbus.maxConnections);
  r.Number(*table, "idle_timeout", 0.1, 86400, modbus.idleTimeoutSeconds);
}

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
  const std::string words = s5data::FriendlyText({range.db, range.word, -1, range.count});
  for (const auto& gate : station.gates) {
    if (!Placed(gate) || gate.address.db != range.db) continue;
    if (gate.address.word >= range.word + range.count || gate.address.word + gate.format.Words() <= range.word)
      continue;
    const bool limited = gate.min.has_value() || gate.max.has_value();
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
  mapping.line = static_cast<int>(table.source().begin.line);
  mapping.column = static_cast<int>(table.source().begin.column);
  const std::string where = "station '" + station.name + "': a [[station.modbus]] entry";
  if (table.get("gate") != nullptr) {
    r.OnlyKeys(table, "a [[station.modbus]] entry of a gate", {"gate", "register", "coil"});
    if (!r.String(table, "gate", mapping.gate)) return;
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
    mapping.count = gate.format.bit ? 1 : gate.format.Words();
    const char* key = gate.format.bit ? "coil" : "register";
    const char* other = gate.format.bit ? "register" : "coil";
    if (const toml::node* wrong = table.get(other)) {
      r.Error(wrong->source(), "gate '" + gate.name + "' is " +
                                   (gate.format.bit ? "a bit: give it a coil" : "a word value: give it a register"));
      return;
    }
    long long address = 0;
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
  if (!haveDb || !haveWords || !haveRegister) return;
  range.db = static_cast<int>(db);
  range.word = first;
  range.count = last - first + 1;
  if (address + range.count > 65536) {
    r.Error(table.get("register")->source(), "register " + std::to_string(address) + " with " +
                                                 std::to_string(range.count) + " words runs past register 65535");
    return;
  }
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
  r.Unsigned(table, "modbus_unit", 0, 255, station.modbus.unit);
  const toml::array* entries = r.Tables(table, "modbus");
  if (entries == nullptr) return;
  for (const auto& node : *entries) ReadModbusMapping(r, *node.as_table(), config, station);
}

// No two stations answer to one unit id, and no two entries of a station
// share a register (words) or a coil (bits).
void CheckModbusMap(Reader& r, const toml::table& root, const GatewayConfig& config) {
  const toml::array* tables = root.get("station") != nullptr ? root.get("station")->as_array() : nullptr;
  std::map<int, std::string> units;
  for (std::size_t s = 0; s < config.stations.size(); ++s) {
    const StationConfig& station = config.stations[s];
    if (station.modbus.mappings.empty()) continue;
    const auto [taken, fresh] = units.emplace(station.ModbusUnit(), station.name);
    if (!fresh && tables != nullptr) {
      r.Error((*tables)[s].source(), "station '" + station.name + "' answers to Modbus unit " +
                                         std::to_string(station.ModbusUnit()) + " like station '" + taken->second +
                                         "': give one of them another modbus_unit");
    }
    const auto& maps = station.modbus.mappings;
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
        r.errors.push_back(error);
      }
    }
  }
}

}  // namespace

std::string DefaultBufferPath(const std::string& configFile, const std::string& gatewayName,
                              const Environment& environment) {
  if (const auto state = environment.find("STATE_DIRECTORY"); state != environment.end() && !state->second.empty()) {
    // systemd may name several folders, separated by colons: the first is ours.
    return state->second.substr(0, state->second.find(':')) + "/buffer.sqlite";
  }
  const auto slash = configFile.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string(".") : configFile.substr(0, slash + 1);
  return (slash == std::string::npos ? folder + "/" : folder) + gatewayName + ".buffer.sqlite";
}

bool IsLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

const PollGroup* GatewayConfig::Group(const std::string& name) const {
  for (const auto& group : groups) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

std::string Describe(const std::string& file, const ConfigError& error) {
  // A problem of the whole file (it cannot be read) has no place in it.
  if (error.line == 0) return file + ": " + error.message;
  return file + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
}

LoadResult ParseConfig(const std::string& text, const std::string& sourceName, const Environment& environment) {
  LoadResult result;
  const GuardedText guarded = GuardForParser(text);
  if (guarded.error) {
    result.errors.push_back(*guarded.error);
    return result;
  }
  toml::table root;
  try {
    root = toml::parse(guarded.text, sourceName);
  } catch (const toml::parse_error& error) {
    result.errors.push_back({static_cast<int>(error.source().begin.line), static_cast<int>(error.source().begin.column),
                             RestoreFromParser(error.description())});
    return result;
  }
  Reader r;
  GatewayConfig config;
  r.OnlyKeys(root, "the file", {"gateway", "mqtt", "http", "buffer", "sparkplug", "modbus", "groups", "station"});
  ReadGateway(r, root, config);
  ReadBroker(r, root, environment, config.broker);
  ReadHttp(r, root, config.http);
  ReadSparkplug(r, root, config.sparkplug);
  ReadBuffer(r, root, sourceName, environment, config);
  ReadModbus(r, root, config.modbus);
  if (config.sparkplug.stateDir.empty()) {
    const std::string beside = DefaultBufferPath(sourceName, config.name, environment);
    config.sparkplug.stateDir = beside.substr(0, beside.rfind('/'));
  }
  ReadGroups(r, root, config);
  const toml::array* stations = r.Tables(root, "station");
  if (stations != nullptr) {
    std::set<std::string> names, ports;
    for (const auto& node : *stations) {
      StationConfig station;
      ReadStation(r, *node.as_table(), config, station);
      ReadStationModbus(r, *node.as_table(), config, station);
      const auto& table = *node.as_table();
      if (!station.name.empty() && !names.insert(station.name).second) {
        r.Error(table.get("name")->source(), "two stations named '" + station.name + "'");
      }
      if (!station.port.empty() && !ports.insert(station.port).second) {
        r.Error(table.get("port")->source(), "two stations on port '" + station.port + "'");
      }
      config.stations.push_back(std::move(station));
    }
  }
  CheckModbusMap(r, root, config);
  result.errors = std::move(r.errors);
  result.warnings = std::move(r.warnings);
  if (result.errors.empty()) result.config = std::move(config);
  return result;
}

LoadResult LoadConfigFile(const std::string& path, const Environment& environment) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        break;
      }
    }
    close(fd);
  }
  if (error != 0) {
    LoadResult result;
    result.errors.push_back({0, 0, std::string("cannot read the file: ") + std::strerror(error)});
    return result;
  }
  return ParseConfig(text, path, environment);
}

Environment ProcessEnvironment() {
  Environment environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return environment;
}

}  // namespace oxak7::gateway
