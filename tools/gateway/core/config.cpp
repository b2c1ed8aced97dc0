/*
 * Loads the gateway's TOML configuration. LoadConfigFile reads the whole file and hands the text
 * to ParseConfig. ParseConfig guards the text for the parser, parses it, and then has one Reader
 * walk each section in turn, collecting errors and warnings with their places. Groups are read
 * before stations, and the Modbus map is checked after all stations. A configuration comes back
 * only when no error was found.
 */
#include "config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "config_sections.h"
#include "parser_guard.h"

// POSIX leaves environ for the program to declare; ProcessEnvironment walks it.
extern char** environ;

namespace oxak7::gateway {

using namespace configload;

std::string DefaultBufferPath(const std::string& configFile, const std::string& gatewayName,
                              const Environment& environment) {
  // For example, STATE_DIRECTORY "/var/lib/a:/var/lib/b" gives "/var/lib/a/buffer.sqlite".
  if (const auto state = environment.find("STATE_DIRECTORY"); state != environment.end() && !state->second.empty()) {
    // systemd may name several folders, separated by colons: the first is ours.
    return state->second.substr(0, state->second.find(':')) + "/buffer.sqlite";
  }
  // For example, "conf/gw.toml" with the name "plant" gives "conf/plant.buffer.sqlite" (the folder
  // keeps its slash), and "gw.toml" gives "./plant.buffer.sqlite".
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

// For example, "plant.toml:12:5: unknown key".
std::string Describe(const std::string& file, const ConfigError& error) {
  // A problem of the whole file (it cannot be read) has no place in it.
  if (error.line == 0) return file + ": " + error.message;
  return file + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
}

LoadResult ParseConfig(const std::string& text, const std::string& sourceName, const Environment& environment) {
  LoadResult result;
  const GuardedText guarded = GuardForParser(text);
  // A text the guard rejects is not parsed; its error is the only one returned.
  if (guarded.error) {
    result.errors.push_back(*guarded.error);
    return result;
  }
  toml::table root;
  try {
    root = toml::parse(guarded.text, sourceName);
  } catch (const toml::parse_error& error) {
    // The parser's place is kept, and its description goes through RestoreFromParser, the
    // counterpart of GuardForParser.
    result.errors.push_back({static_cast<int>(error.source().begin.line), static_cast<int>(error.source().begin.column),
                             RestoreFromParser(error.description())});
    return result;
  }
  Reader r;
  GatewayConfig config;
  // Unknown keys are reported and reading goes on, so one pass gathers every problem in the file.
  r.OnlyKeys(root, "the file", {"gateway", "mqtt", "http", "buffer", "sparkplug", "modbus", "groups", "station"});
  // The gateway section comes first, so config.name is known when the default paths are made.
  ReadGateway(r, root, config);
  ReadBroker(r, root, environment, config.broker);
  ReadHttp(r, root, config.http);
  ReadSparkplug(r, root, config.sparkplug);
  ReadBuffer(r, root, sourceName, environment, config);
  ReadModbus(r, root, config.modbus);
  // Example: a default buffer path of "conf/plant.buffer.sqlite" gives the state folder "conf",
  // and "./plant.buffer.sqlite" gives ".".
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
      // Only non-empty names and ports are checked; a duplicate is reported at the later station's
      // key.
      if (!station.name.empty() && !names.insert(station.name).second) {
        r.Error(table.get("name")->source(), "two stations named '" + station.name + "'");
      }
      if (!station.port.empty() && !ports.insert(station.port).second) {
        r.Error(table.get("port")->source(), "two stations on port '" + station.port + "'");
      }
      config.stations.push_back(std::move(station));
    }
  }
  // Runs after every station is read, because a mapping can refer to gates and word ranges by
  // index.
  CheckModbusMap(r, root, config);
  result.errors = std::move(r.errors);
  result.warnings = std::move(r.warnings);
  // Warnings are returned in either case, but the configuration only when there are no errors.
  if (result.errors.empty()) result.config = std::move(config);
  return result;
}

LoadResult LoadConfigFile(const std::string& path, const Environment& environment) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // errno is taken at once, before any later call can change it.
  int error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(fd, buffer, sizeof buffer);
      if (got > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
      } else {
        // A read interrupted by a signal is retried; zero marks the end of the file, and any other
        // failure keeps its errno and drops the text.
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
    // Entries without '=' are skipped; the value is everything after the first '=', so "A=b=c"
    // maps A to "b=c".
    if (eq != std::string::npos) environment[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return environment;
}

}  // namespace oxak7::gateway
