// The configuration's sections, each read by its own file: the gateway and
// its outputs (config_outputs.cpp), the poll groups and stations with their
// gates (config_stations.cpp), the Modbus map (config_modbus_map.cpp).
// ParseConfig (config.cpp) calls them in order.
#pragma once

#include <string>

#include "config.h"
#include "config_reader.h"

namespace oxak7::gateway::configload {

void ReadGateway(Reader& r, const toml::table& root, GatewayConfig& config);
void ReadBroker(Reader& r, const toml::table& root, const Environment& environment, BrokerConfig& broker);
void ReadHttp(Reader& r, const toml::table& root, HttpConfig& http);
void ReadSparkplug(Reader& r, const toml::table& root, SparkplugConfig& sparkplug);
void ReadBuffer(Reader& r, const toml::table& root, const std::string& sourceName, const Environment& environment,
                GatewayConfig& config);
void ReadModbus(Reader& r, const toml::table& root, ModbusConfig& modbus);

void ReadGroups(Reader& r, const toml::table& root, GatewayConfig& config);
void ReadStation(Reader& r, const toml::table& table, const GatewayConfig& config, StationConfig& station);
// Whether the gate has an address of its own (one that was refused is said already).
bool Placed(const GateConfig& gate);

// A station's `modbus_unit` and its [[station.modbus]] entries, read after its gates.
void ReadStationModbus(Reader& r, const toml::table& table, const GatewayConfig& config, StationConfig& station);
// No two stations answer to one unit id, and no two entries of a station
// share a register (words) or a coil (bits).
void CheckModbusMap(Reader& r, const toml::table& root, const GatewayConfig& config);

}  // namespace oxak7::gateway::configload
