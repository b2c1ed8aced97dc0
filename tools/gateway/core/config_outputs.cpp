// The [gateway] section and those of the outputs: [mqtt], [http],
// [sparkplug], [buffer] and [modbus].
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "config_sections.h"

namespace oxak7::gateway::configload {

// If [gateway] is absent, the earlier values stay. A given name must pass GoodName.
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

// ok is false when the file cannot be opened or has not even one line. An empty first line gives
// ok true and an empty text.
std::string FirstLineOf(const std::string& path, bool& ok) {
  std::ifstream in(path);
  std::string line;
  ok = static_cast<bool>(in) && static_cast<bool>(std::getline(in, line));
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  return line;
}

// The two environment variables at the end apply even when there is no [mqtt] table, and they
// override the file's username and password.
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
    // A prefix with '+' or '#' is refused, and so is an empty one.
    if (r.String(*table, "prefix", broker.prefix) &&
        (broker.prefix.empty() || broker.prefix.find_first_of("+#") != std::string::npos)) {
      r.Error(table->get("prefix")->source(), "the topic prefix must not be empty nor hold '+' or '#'");
    }
    r.String(*table, "username", broker.username);
    if (r.String(*table, "password_file", broker.passwordFile)) {
      bool ok = false;
      // The password is read while loading, and the path is kept as well. Unlike [http], an empty
      // first line is accepted here.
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
    // Whether each key was given is recorded, so MinNotAboveMax can tell the user which default
    // the other value crosses.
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
    // An empty first line counts as a failure here, since the page would otherwise take an empty
    // password.
    if (!ok || http.password.empty()) {
      r.Error(table->get("password_file")->source(), "cannot read a password from '" + http.passwordFile + "'");
    }
  }
  for (const auto& [key, file] : {std::pair<const char*, std::string*>{"cert_file", &http.certFile},
                                  std::pair<const char*, std::string*>{"key_file", &http.keyFile}}) {
    // Each of cert_file and key_file is checked on its own for whether it can be opened.
    if (r.String(*table, key, *file) && !std::ifstream(*file)) {
      r.Error(table->get(key)->source(), std::string("cannot read the ") + key + " '" + *file + "'");
    }
  }
  // The certificate and the key come in a pair. Giving only one of them is reported at the key
  // that was given.
  if (http.certFile.empty() != http.keyFile.empty()) {
    const char* given = http.certFile.empty() ? "key_file" : "cert_file";
    r.Error(table->get(given)->source(), std::string(given) + " without " +
                                             (http.certFile.empty() ? "cert_file" : "key_file") +
                                             ": HTTPS needs the certificate and its key");
  }
  r.Bool(*table, "insecure", http.insecure);
  if (!IsLoopbackAddress(http.bind)) {
    const toml::node* bind = table->get("bind");
    // The error is placed at the bind key, or at the table when bind was not given there.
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
  // An id must have 1 to 128 characters.
  return !id.empty() && id.size() <= 128 && id.find_first_of("+#/") == std::string::npos;
}

void ReadSparkplug(Reader& r, const toml::table& root, SparkplugConfig& sparkplug) {
  const toml::table* table = r.Table(root, "sparkplug");
  if (table == nullptr) return;
  // The table's line is kept in sparkplug.line.
  sparkplug.line = static_cast<int>(table->source().begin.line);
  r.OnlyKeys(*table, "[sparkplug]",
             {"enabled", "group_id", "edge_node_id", "primary_host", "host", "port", "client_id", "state_dir"});
  r.Bool(*table, "enabled", sparkplug.enabled);
  const std::pair<const char*, std::string*> ids[] = {{"group_id", &sparkplug.groupId},
                                                      {"edge_node_id", &sparkplug.edgeNodeId},
                                                      {"primary_host", &sparkplug.primaryHost}};
  // Each of the three ids is checked only when it is given.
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
  // The required ids are checked only for an enabled [sparkplug]. Only group_id and edge_node_id
  // are required; primary_host stays optional.
  if (!sparkplug.enabled) return;
  for (const auto& [key, id] : {ids[0], ids[1]}) {
    if (table->get(key) == nullptr) r.Error(table->source(), std::string("[sparkplug] enabled needs '") + key + "'");
  }
}

// This reads config.broker, config.sparkplug and config.name, so ReadBroker, ReadSparkplug and
// ReadGateway must run before it.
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
    // max_bytes runs from 64 KiB up to 2^50 bytes. max_age on the next line runs from 1 second up
    // to ten years in seconds.
    r.Unsigned(*table, "max_bytes", 64 * 1024, 1LL << 50, buffer.maxBytes);
    r.Number(*table, "max_age", 1, 10 * 365 * 86400.0, buffer.maxAgeSeconds);
    r.Number(*table, "replay_rate", 1, 1e6, buffer.replayRate);
  }
  // Even enabled = true is cleared when neither MQTT nor Sparkplug is enabled.
  buffer.enabled = buffer.enabled && forwarded;
  // The default path is worked out only when no path was given.
  if (buffer.path.empty()) buffer.path = DefaultBufferPath(sourceName, config.name, environment);
}

void ReadModbus(Reader& r, const toml::table& root, ModbusConfig& modbus) {
  const toml::table* table = r.Table(root, "modbus");
  if (table == nullptr) return;
  r.OnlyKeys(*table, "[modbus]", {"enabled", "bind", "port", "max_connections", "idle_timeout"});
  r.Bool(*table, "enabled", modbus.enabled);
  // Only "localhost" or a literal IPv4 or IPv6 address is accepted; inet_pton returns 1 on
  // success, and no host name is looked up.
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

}  // namespace oxak7::gateway::configload
