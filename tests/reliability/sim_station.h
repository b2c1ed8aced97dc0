// A station of the driver on a simulated PLC: the simulator serves a new
// pseudo-terminal, reached through a short link in the current directory
// (the host's port name holds at most 11 characters), and the driver is
// started on it through OxaMain, as a host does.
#pragma once

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "base/workspace.h"
#include "oxak7/oxak7.h"
#include "plc_simulator.h"

struct SimStation {
    std::unique_ptr<oxak7::sim::PlcSimulator> plc;
    oxak7::Workspace workspace{};
    std::string portName;

    // Starts the simulator; the link's name carries the process number so
    // that parallel test processes do not meet.
    void StartSimulator(oxak7::sim::SimOptions options, const char* tag) {
        portName = "./" + std::string(tag) + std::to_string(getpid() % 100000);
        plc = oxak7::sim::PlcSimulator::StartOnPty(std::move(options), portName);
    }

    std::int32_t Request(std::uint32_t command, void* params) {
        OxaRequest request{&workspace, command, 0, 0, params};
        return OxaMain(&request);
    }

    StartParams StartRecord(std::int32_t readTimeout) const {
        StartParams start{};
        std::strncpy(start.portName, portName.c_str(), OXA_PORT_NAME_SIZE - 1);
        start.openFlag = 1;
        start.readTimeout = readTimeout;
        start.line = LineSettings{9600, 8, 2, 0};  // the defaults GetOxaInfo reports
        return start;
    }
};
