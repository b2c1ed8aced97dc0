// The gateway's configuration: one TOML file with the broker, the poll
// groups and the stations with their gates. Loading checks everything it
// can without the PLC and reports each problem with its line and column.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gate_codec.h"
#include "s5data/address.h"

namespace oxak7::gateway {

struct BrokerConfig {
  bool enabled = true;  // false: no broker at all (the web page is the only output)
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string clientId = "oxak7-gateway";
  std::string prefix = "oxak7";
  std::string username;      // or OXAK7_MQTT_USERNAME
  std::string passwordFile;  // or OXAK7_MQTT_PASSWORD; never on the command line
  std::string password;      // read from the file or the environment at load
  std::string caFile;        // TLS when set
  bool tls = false;
  int keepAliveSeconds = 30;
  double reconnectMinSeconds = 1.0;
  double reconnectMaxSeconds = 30.0;
  double refreshSeconds = 60.0;  // every value is published at least this often
  double metricsSeconds = 10.0;
  bool homeAssistant = false;
  std::string discoveryPrefix = "homeassistant";
};

// The live web page: off unless a port is given.
struct HttpConfig {
  int port = 0;  // 0: no page
  std::string bind = "127.0.0.1";
  std::string passwordFile;  // required for any address but loopback
  std::string password;      // read from the file at load
  std::string certFile;      // HTTPS when both are given (PEM)
  std::string keyFile;
  bool insecure = false;                                                // plain HTTP beyond loopback, knowingly
  bool writes = false;                                                  // the page may write writable gates
  double trendMinutes = 5.0;                                            // the trend plot's span
  std::string chartJs = "/usr/share/javascript/chart.js/chart.min.js";  // Debian's libjs-chart.js

  bool Tls() const { return !certFile.empty() && !keyFile.empty(); }
};

// The buffer on disk that keeps every change the broker has not
// acknowledged yet (through an outage, across a restart).
struct BufferConfig {
  bool enabled = true;  // with [mqtt] or [sparkplug] only: without either there is nothing to forward
  std::string path;     // resolved at load (see DefaultBufferPath)
  std::int64_t maxBytes = 100LL * 1024 * 1024;
  double maxAgeSeconds = 7 * 24 * 3600.0;
  double replayRate = 5000.0;  // history messages per second and station
};

// The Sparkplug B edge node: one device per station, beside the JSON topics.
// Its own session with the broker of [mqtt] (host and port may differ).
struct SparkplugConfig {
  bool enabled = false;
  std::string groupId;
  std::string edgeNodeId;
  std::string primaryHost;  // empty: births at once; else they wait for this host's STATE online
  std::string host;         // empty: [mqtt] host
  int port = 0;             // 0: [mqtt] port
  std::string clientId;     // empty: [mqtt] client_id + "-sparkplug"
  // Holds the counter of births and deaths (bdSeq), which survives restarts,
  // where there is no buffer (with one, the buffer keeps it). Empty in the
  // file: $STATE_DIRECTORY, else the configuration file's folder.
  std::string stateDir;
  int line = 0;  // where [sparkplug] is
};

// The Modbus TCP server: off unless enabled.
struct ModbusConfig {
  bool enabled = false;
  std::string bind = "127.0.0.1";
  int port = 502;
  int maxConnections = 16;
  double idleTimeoutSeconds = 60.0;
};

struct PollGroup {
  std::string name;
  double periodSeconds = 1.0;
};

struct GateConfig {
  std::string name;
  std::string addressText;  // as written in the file
  s5data::Address address;  // one word, or one bit of it
  GateFormat format;        // with the scale
  std::string group;
  double deadband = 0.0;
  bool writable = false;
  std::optional<double> min;  // limits of a written value (after scaling)
  std::optional<double> max;
  std::string unit;  // for Home Assistant
  int line = 0;      // where it is defined
};

// DB words polled as they are, for an output that serves words rather
// than gates (the Modbus server's mapped registers): read with the gates of
// their poll group, kept in the state, published by no output of gates.
struct WordRangeConfig {
  int db = 0;
  int word = 0;  // the first
  int count = 1;
  bool writable = false;
  std::string group;
  int line = 0;  // where it is defined
};

// One entry of a station's Modbus map: a range of DB words onto registers
// one to one, or a gate by name (a bit gate onto a coil or discrete input).
// Addresses are the protocol's (0-based).
struct ModbusMapping {
  int range = -1;    // index into the station's wordRanges, or -1 for a gate
  std::string gate;  // the gate's name
  int gateIndex = -1;
  bool bit = false;  // a bit gate: a coil, or a discrete input when read-only
  int address = 0;   // first register, or the coil
  int count = 1;     // registers (a KG gate: 2), or 1 bit
  bool writable = false;
  int line = 0;
  int column = 0;
};

struct ModbusStationConfig {
  int unit = -1;  // -1: the station's number
  std::vector<ModbusMapping> mappings;
};

struct StationConfig {
  std::string name;
  std::string port;
  bool simulator = false;  // the simulator's built-in image in this process; sets `port`
  unsigned baud = 0;       // 0: the driver's default line
  unsigned dataBits = 0;
  std::string parity;    // none|odd|even|mark|space; empty: default
  std::string stopBits;  // 1|1.5|2; empty: default
  unsigned timeoutMs = 500;
  unsigned number = 1;  // names the initialization file
  int failedRoundsBeforeReopen = 3;
  double reopenMinSeconds = 1.0;
  double reopenMaxSeconds = 60.0;
  int writeQueue = 16;                // writes waiting at most; more are refused
  double writeTimeoutSeconds = 10.0;  // a write not begun by then is refused as expired
  bool allowRelease = false;          // the port may be handed to an engineer for a while
  std::vector<GateConfig> gates;
  std::vector<WordRangeConfig> wordRanges;
  ModbusStationConfig modbus;

  int ModbusUnit() const { return modbus.unit >= 0 ? modbus.unit : static_cast<int>(number); }
};

struct GatewayConfig {
  std::string name = "gateway";
  std::string library;      // liboxak7.so to load; empty: beside the program
  int driverLogLevel = 32;  // driver lines at this level or above are logged
  BrokerConfig broker;
  HttpConfig http;
  BufferConfig buffer;
  SparkplugConfig sparkplug;
  ModbusConfig modbus;
  std::vector<PollGroup> groups;
  std::vector<StationConfig> stations;

  const PollGroup* Group(const std::string& name) const;
};

// Where the buffer lies unless [buffer] path says: buffer.sqlite in
// $STATE_DIRECTORY (set by systemd for StateDirectory=), else
// "<gateway name>.buffer.sqlite" beside the configuration file.
std::string DefaultBufferPath(const std::string& configFile, const std::string& gatewayName,
                              const std::map<std::string, std::string>& environment);

// An IPv4 address in 127.0.0.0/8, the IPv6 loopback address (any spelling)
// or localhost; a name such as "127.example.com" is none.
bool IsLoopbackAddress(const std::string& address);

struct ConfigError {
  int line = 0;  // 0: the whole file (it cannot be read)
  int column = 0;
  std::string message;
};
// "FILE:LINE:COLUMN: message"; "FILE: message" for the whole file.
std::string Describe(const std::string& file, const ConfigError& error);

struct LoadResult {
  std::optional<GatewayConfig> config;  // set only when there are no errors
  std::vector<ConfigError> errors;
  // The file is used, but something in it may not be what was meant (a
  // writable gate that overlaps a read-only one).
  std::vector<ConfigError> warnings;
};

// `environment` looks up OXAK7_MQTT_USERNAME and OXAK7_MQTT_PASSWORD (the
// process environment in the program, a table in tests).
using Environment = std::map<std::string, std::string>;
LoadResult ParseConfig(const std::string& text, const std::string& sourceName, const Environment& environment);
LoadResult LoadConfigFile(const std::string& path, const Environment& environment);
Environment ProcessEnvironment();

}  // namespace oxak7::gateway
