// oxak7-gateway: polls the gates of S5 stations through the driver and
// publishes them on an MQTT broker; carries writes back.
//
//   oxak7-gateway CONFIG.toml                 run until SIGTERM or SIGINT
//   oxak7-gateway --check CONFIG.toml         check the file and print the poll plan
//   oxak7-gateway --check --live CONFIG.toml  and read every gate once
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "bdseq_counter.h"
#include "buffer_store.h"
#include "builtin_simulator.h"
#include "config.h"
#include "edge_node.h"
#include "gateway_state.h"
#include "guarded_main.h"
#include "live_check.h"
#include "log.h"
#include "modbus_map.h"
#include "modbus_server.h"
#include "mqtt_link.h"
#include "oxak7/hostkit/hostkit.h"
#include "oxak7/hostkit/library_search.h"
#include "poll_plan.h"
#include "sparkplug_topics.h"
#include "state_json.h"
#include "station.h"
#include "station_publisher.h"
#include "web_server.h"

namespace oxak7::gateway {
namespace {

constexpr int kExitBadConfig = 2;
constexpr int kExitSetupFailed = 3;
constexpr int kExitGateNotRead = 4;  // --check --live: a gate could not be read

// The configured library, else liboxak7.so beside the program, in the
// installed library folder, in the build tree, or where the loader looks.
bool LoadDriver(const GatewayConfig& config, hostkit::DriverLibrary& driver) {
  std::string error;
  if (!hostkit::LoadDriverNearProgram(config.library, {OXAK7_GATEWAY_INSTALLED_LIBDIR, OXAK7_GATEWAY_BUILD_LIBDIR},
                                      driver, error)) {
    Log(Priority::kError, "cannot load the driver: " + error);
    return false;
  }
  Log(Priority::kInfo, "driver " + driver.Path() + " loaded");
  return true;
}

// The driver, and the built-in simulators of `simulator = true` stations
// (which set those stations' ports).
bool LoadDriverAndSimulators(GatewayConfig& config, hostkit::DriverLibrary& driver,
                             std::vector<std::unique_ptr<sim::PlcSimulator>>& simulators) {
  if (!LoadDriver(config, driver)) return false;
  std::string error;
  if (!StartBuiltInSimulators(config, simulators, error)) {
    Log(Priority::kError, error);
    return false;
  }
  return true;
}

// The buffer as every output shows it.
PartReport BufferReport(const BufferStats& stats) {
  PartReport report;
  report.name = "buffer";
  report.condition = stats.condition;
  report.problem = stats.problem;
  report.figures = {{"entries", static_cast<double>(stats.entries)},
                    {"bytes", static_cast<double>(stats.bytes)},
                    {"oldest_age_s", stats.oldestAgeSeconds},
                    {"dropped", static_cast<double>(stats.dropped)},
                    {"replay_rate", stats.replayRate}};
  return report;
}

// "1 station", "2 stations".
std::string Count(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

// "buffer: /var/lib/oxak7/buffer.sqlite, at most 104857600 bytes, changes at most 604800 s old, replay 5000/s"
std::string DescribeBuffer(const GatewayConfig& config) {
  if (!config.broker.enabled && !config.sparkplug.enabled) return "buffer: none (no broker)\n";
  if (!config.buffer.enabled) return "buffer: off ([buffer] enabled = false)\n";
  char text[1024];
  std::snprintf(text, sizeof text, "buffer: %s, at most %lld bytes, changes at most %g s old, replay %g messages/s\n",
                config.buffer.path.c_str(), static_cast<long long>(config.buffer.maxBytes), config.buffer.maxAgeSeconds,
                config.buffer.replayRate);
  return text;
}

int Check(const std::string& file, const GatewayConfig& config, std::size_t warnings) {
  std::printf("%s: configuration good: %s, %s%s\n", file.c_str(), Count(config.stations.size(), "station").c_str(),
              Count(config.groups.size(), "poll group").c_str(),
              warnings == 0 ? "" : (", " + Count(warnings, "warning")).c_str());
  std::printf("%s", DescribeBuffer(config).c_str());
  for (const auto& station : config.stations) {
    std::printf("%s", DescribePlan(station, PlanStation(station, config)).c_str());
  }
  std::printf("%s", sparkplug::DescribeTopics(config).c_str());
  std::printf("%s", modbus::DescribeMap(config).c_str());
  return 0;
}

// Opens each station, reads one round of every poll group and says per gate
// its value or why it cannot be read.
int CheckLive(const std::string& file, GatewayConfig config) {
  std::printf("%s: configuration good: %s; reading every gate once\n", file.c_str(),
              Count(config.stations.size(), "station").c_str());
  std::fflush(stdout);
  if (config.stations.empty()) {
    std::printf("no station to read\n");
    return 0;
  }
  hostkit::DriverLibrary driver;
  std::vector<std::unique_ptr<sim::PlcSimulator>> simulators;
  if (!LoadDriverAndSimulators(config, driver, simulators)) return kExitSetupFailed;
  std::string error;
  std::vector<std::unique_ptr<hostkit::Station>> drivers;
  std::vector<LiveStation> stations;
  for (const auto& station : config.stations) {
    drivers.push_back(std::make_unique<hostkit::Station>(driver, station.number));
    stations.push_back(ReadEveryGateOnce(config, station, *drivers.back()));
  }
  // As when the gateway stops: the ports closed, the driver ended once.
  for (std::size_t i = 0; i + 1 < drivers.size(); ++i) drivers[i]->CloseCom();
  drivers.back()->EndOxa();
  int unread = 0;
  std::printf("%s", DescribeLive(stations, unread).c_str());
  return unread == 0 ? 0 : kExitGateNotRead;
}

// The Sparkplug session counter (bdSeq) survives restarts: the buffer keeps
// it with its changes where there is one, else a file in the state folder
// does. Should either fail, the count goes on in memory (and the log says why).
std::function<std::uint64_t()> BdSeqCounter(const SparkplugConfig& sparkplug, BufferStore* buffer) {
  if (buffer != nullptr) {
    return [buffer, inMemory = std::uint64_t{0}]() mutable {
      const auto stored = static_cast<std::uint64_t>(std::max<std::int64_t>(0, buffer->LoadCounter("sparkplug_bdseq")));
      const std::uint64_t value = std::max(stored, inMemory);
      inMemory = value + 1;
      if (!buffer->StoreCounter("sparkplug_bdseq", static_cast<std::int64_t>(inMemory))) {
        Log(Priority::kWarning, "sparkplug: the buffer cannot keep bdSeq now; counted on in memory");
      }
      return value;
    };
  }
  return [file = sparkplug::BdSeqFileIn(sparkplug.stateDir), inMemory = std::uint64_t{0}]() mutable {
    std::uint64_t value = 0;
    std::string error;
    if (sparkplug::TakeNextBdSeq(file, value, error)) {
      inMemory = value + 1;
      return value;
    }
    Log(Priority::kWarning, "sparkplug: " + error + "; bdSeq counted on in memory only");
    return inMemory++;
  };
}

// Everything that runs, in the order it must stop: the stations answer
// their queued writes and take no more (nobody waits on one under way), the
// page takes no more requests, the stations end their calls, and only then
// do the broker sessions that carry those answers end.
struct Running {
  std::vector<std::unique_ptr<Station>> stations;
  std::vector<std::unique_ptr<StationPublisher>> publishers;
  std::unique_ptr<WebServer> web;
  std::unique_ptr<sparkplug::EdgeNode> edgeNode;
  std::unique_ptr<modbus::Server> modbus;

  Station* Find(const std::string& name) {
    for (auto& station : stations) {
      if (station->Config().name == name) return station.get();
    }
    return nullptr;
  }

  ~Running() {
    for (auto& station : stations) station->CloseWrites();
    if (web) web->Stop();
    if (edgeNode) edgeNode->Stop();
    if (modbus) modbus->Stop();
    for (auto& station : stations) station->Stop();
    for (auto& publisher : publishers) publisher->Stop();
  }
};

int Run(GatewayConfig config) {
  // SIGTERM and SIGINT only ask the gateway to stop: blocked in every
  // thread (they inherit this mask) and taken here with sigtimedwait, so no
  // driver call is ever interrupted.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  if (config.stations.empty()) {
    Log(Priority::kNotice,
        "the configuration names no station: nothing to poll. Add a [[station]] with its gates "
        "(examples in /usr/share/doc/oxak7/examples/) and start the gateway again");
    return 0;
  }
  hostkit::DriverLibrary driver;
  std::vector<std::unique_ptr<sim::PlcSimulator>> simulators;
  if (!LoadDriverAndSimulators(config, driver, simulators)) return kExitSetupFailed;
  std::string error;
  if (!config.broker.enabled) Log(Priority::kNotice, "no MQTT broker: [mqtt] enabled = false");

  const Topics topics{config.broker.prefix};
  MqttLink::Options options;
  options.clientId = config.broker.clientId;
  options.statusTopic = topics.GatewayStatus(config.name);
  MqttLink gateway(config.broker, options);
  if (!gateway.Start(error)) {
    Log(Priority::kError, error);
    return kExitSetupFailed;
  }

  GatewayState state;
  // Made before and ended after every output that keeps changes in it.
  std::unique_ptr<BufferStore> buffer;
  if (config.buffer.enabled) {
    BufferStore::Options bufferOptions;
    bufferOptions.path = config.buffer.path;
    bufferOptions.limits = {config.buffer.maxBytes, config.buffer.maxAgeSeconds};
    buffer = std::make_unique<BufferStore>(bufferOptions);
    buffer->Start([&state](const BufferStats& stats) { state.Report(BufferReport(stats)); });
    Log(Priority::kInfo, DescribeBuffer(config).substr(0, DescribeBuffer(config).size() - 1));
  }
  bool stoppedCleanly = false;
  {
    Running running;
    for (const auto& station : config.stations) {
      running.stations.push_back(std::make_unique<Station>(config, station, driver, state));
    }
    for (auto& station : running.stations) {
      running.publishers.push_back(
          std::make_unique<StationPublisher>(config, *station, state, config.broker.enabled ? buffer.get() : nullptr));
      if (!running.publishers.back()->Start(error)) {
        Log(Priority::kError, "station " + station->Config().name + ": " + error);
        return kExitSetupFailed;
      }
    }
    for (auto& station : running.stations) station->Start();
    if (config.http.port != 0) {
      running.web = std::make_unique<WebServer>(config, state,
                                                [&running](const std::string& name) { return running.Find(name); });
      if (!running.web->Start(error)) {
        Log(Priority::kError, error);
        return kExitSetupFailed;
      }
    }
    if (config.sparkplug.enabled) {
      running.edgeNode = std::make_unique<sparkplug::EdgeNode>(
          config, state, [&running](const std::string& name) { return running.Find(name); },
          sparkplug::EdgeNodeSeams{BdSeqCounter(config.sparkplug, buffer.get()), buffer.get()});
      if (!running.edgeNode->Start(error)) {
        Log(Priority::kError, error);
        return kExitSetupFailed;
      }
    }
    if (config.modbus.enabled) {
      running.modbus = std::make_unique<modbus::Server>(
          config, state, [&running](const std::string& name) { return running.Find(name); });
      if (!running.modbus->Start(error)) {
        Log(Priority::kError, error);
        return kExitSetupFailed;
      }
    }
    Log(Priority::kInfo, "gateway " + config.name + " running: " + Count(running.stations.size(), "station"));

    const auto started = std::chrono::steady_clock::now();
    for (;;) {
      const timespec wait{
          static_cast<time_t>(config.broker.metricsSeconds),
          static_cast<long>((config.broker.metricsSeconds - static_cast<time_t>(config.broker.metricsSeconds)) * 1e9)};
      const int signal = sigtimedwait(&signals, nullptr, &wait);
      if (signal == SIGINT || signal == SIGTERM) {
        Log(Priority::kNotice, std::string("gateway stopping on ") + (signal == SIGINT ? "SIGINT" : "SIGTERM"));
        break;
      }
      const auto snapshot = state.Snapshot();
      nlohmann::json metrics = {
          {"uptime_s", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()},
          {"stations", snapshot.size()},
          {"stations_online",
           std::count_if(snapshot.begin(), snapshot.end(),
                         [](const StationSnapshot& s) { return s.condition == StationCondition::kOnline; })},
          {"broker_reconnects", gateway.Reconnects()},
          {"parts", PartsJson(state.Parts())}};
      gateway.Publish(topics.GatewayMetrics(config.name), metrics.dump(), true);
    }
    // No output waits on a write from here: the queued ones are answered
    // "gateway stopping", and those waiting on one under way stop waiting.
    for (auto& station : running.stations) station->CloseWrites();
    if (running.web) running.web->Stop();
    if (running.edgeNode) running.edgeNode->Stop();
    if (running.modbus) running.modbus->Stop();
    for (auto& station : running.stations) station->Stop();
    // Every station has ended the call it was in; then the ports are closed
    // and the driver ended once, after the last read.
    for (std::size_t i = 0; i + 1 < running.stations.size(); ++i) running.stations[i]->Driver().CloseCom();
    if (!running.stations.empty()) running.stations.back()->Driver().EndOxa();
    for (auto& publisher : running.publishers) publisher->Stop();
    stoppedCleanly = true;
  }
  gateway.Stop("offline");
  if (buffer) buffer->Stop();
  if (stoppedCleanly) Log(Priority::kInfo, "gateway " + config.name + " stopped");
  return 0;
}

}  // namespace
}  // namespace oxak7::gateway

static int RunProgram(int argc, char** argv) {
  using namespace oxak7::gateway;
  CLI::App app{"oxak7-gateway: S5 data blocks on an MQTT broker, through the OXAK7 driver"};
  std::string file;
  bool check = false;
  bool live = false;
  int httpPort = -1;
  auto* checkFlag = app.add_flag("--check", check, "Check the configuration, print the poll plan and exit");
  app.add_flag("--live", live,
               "With --check: open each station, read every gate once and print its value or why it cannot be read")
      ->needs(checkFlag);
  // One file, named either way; neither form is required on its own.
  auto* positional = app.add_option("config", file, "The configuration file (TOML), or name it with --config");
  auto* named = app.add_option("--config", file, "The configuration file (TOML)");
  positional->excludes(named);
  named->excludes(positional);
  app.add_option("--http", httpPort, "Serve the live web page on this port (0: none); overrides [http] port")
      ->check(CLI::Range(0, 65535));
  app.footer(
      "The broker's user name and password come from the file's [mqtt] password_file, or from the "
      "environment: OXAK7_MQTT_USERNAME, OXAK7_MQTT_PASSWORD.\n"
      "Exit codes: 0 done (stopped by SIGTERM or SIGINT; --check: the file is good; --check --live: every gate "
      "was read), 2 the configuration is wrong, 3 the gateway could not start (driver, broker client, page), "
      "4 --check --live: a gate could not be read.");
  CLI11_PARSE(app, argc, argv);
  if (file.empty()) {
    std::fprintf(stderr, "oxak7-gateway: name the configuration file (oxak7-gateway FILE or --config FILE)\n");
    return kExitBadConfig;
  }

  LoadResult loaded = LoadConfigFile(file, ProcessEnvironment());
  if (!loaded.config) {
    for (const auto& error : loaded.errors) Log(Priority::kError, Describe(file, error));
    const std::size_t count = loaded.errors.size();
    Log(Priority::kError, file + ": " + std::to_string(count) + (count == 1 ? " error" : " errors") + "; not started");
    return kExitBadConfig;
  }
  // Said by --check and at every start, so they are seen where the file is
  // written and in the journal of the running service.
  for (const auto& warning : loaded.warnings) Log(Priority::kWarning, "warning: " + Describe(file, warning));
  if (httpPort >= 0) loaded.config->http.port = httpPort;
  if (check && live) return CheckLive(file, *loaded.config);
  if (check) return Check(file, *loaded.config, loaded.warnings.size());
  return Run(*loaded.config);
}

int main(int argc, char** argv) { return oxak7::program::RunGuarded("oxak7-gateway", RunProgram, argc, argv); }
