// A test of the loaded library against simulated PLCs: each test runs in a
// fresh temporary directory (the current directory of the host's process,
// where a station's initialization file is looked up and where the
// simulators' links live), with an empty log.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host_library.h"
#include "plc_simulator.h"
#include "station.h"

namespace e2e {

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousDirectory_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "oxak7-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    std::filesystem::current_path(directory_);
    ClearLog();
  }

  void TearDown() override {
    std::filesystem::current_path(previousDirectory_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // A simulator on a new pseudo-terminal, reachable from the test's
  // directory under the port name PortName(index). The link is made by its
  // absolute path, so the simulator removes the right one whenever it stops.
  std::unique_ptr<oxak7::sim::PlcSimulator> StartSimulator(int index, oxak7::sim::SimOptions options = {}) {
    return oxak7::sim::PlcSimulator::StartOnPty(std::move(options),
                                                (directory_ / ("plc" + std::to_string(index))).string());
  }
  static std::string PortName(int index) { return "./plc" + std::to_string(index); }

  std::filesystem::path directory_;

 private:
  std::filesystem::path previousDirectory_;
};

// Wall-clock milliseconds a call takes.
template <typename Call>
double MillisecondsOf(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace e2e
