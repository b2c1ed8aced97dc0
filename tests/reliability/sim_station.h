// A station of the linked-in driver on a simulated PLC, as a host drives it
// through the host kit: the simulator serves a new pseudo-terminal, reached
// through a short link in a working folder of the test's own (the host's
// port name holds at most 11 characters).
#pragma once

#include <memory>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "plc_simulator.h"

struct SimStation {
    oxak7::hostkit::DriverLibrary driver{&OxaMain};
    oxak7::hostkit::WorkingFolder folder{"oxak7-reliability"};
    std::unique_ptr<oxak7::sim::PlcSimulator> plc;
    oxak7::hostkit::Station station{driver, 0};
    const std::string portName = "./plc";

    void StartSimulator(oxak7::sim::SimOptions options) {
        plc = oxak7::sim::PlcSimulator::StartOnPty(std::move(options), (folder.Path() / "plc").string());
    }

    // 9600 baud 8N1: a pseudo-terminal cannot carry parity (it drops PARENB
    // from its settings, and the port's reopening would then take the even
    // parity of the driver's default line for a refused setting).
    StartParams StartRecord(std::int32_t readTimeout) const {
        return oxak7::hostkit::MakeStartParams(portName, readTimeout, LineSettings{9600, 8, 0, 0});
    }
};
