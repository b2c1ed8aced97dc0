// The real liboxak7.so, loaded once for the test program (EndOxa is never
// asked for here: it would end the driver for the whole process), and a
// working folder per test where the simulators' links live.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "plc_simulator.h"

namespace oxak7::hostkit {

inline const DriverLibrary& Driver() {
    static const DriverLibrary* driver = [] {
        auto* library = new DriverLibrary;
        std::string error;
        if (!library->Load(OXAK7_LIBRARY_PATH, error)) ADD_FAILURE() << error;
        return library;
    }();
    return *driver;
}

class KitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(Driver().Loaded());
        folder_ = std::make_unique<WorkingFolder>("oxak7-hostkit");
    }
    void TearDown() override { folder_.reset(); }

    // A simulator reachable as "./plc<index>" from the working folder.
    std::unique_ptr<sim::PlcSimulator> StartSimulator(int index, sim::SimOptions options = {}) {
        return sim::PlcSimulator::StartOnPty(std::move(options), (folder_->Path() / PortName(index)).string());
    }
    static std::string PortName(int index) { return "./plc" + std::to_string(index); }

    std::unique_ptr<WorkingFolder> folder_;
};

}  // namespace oxak7::hostkit
