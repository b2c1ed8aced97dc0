// A test of the loaded library against simulated PLCs: each test runs in a
// fresh working folder (the current folder of the host's process, where a
// station's initialization file is looked up and where the simulators' links
// live), with an empty log. All stations of the program share one log, so
// that a test sees the lines of all its calls in the order they were made.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "plc_simulator.h"

namespace e2e {

using oxak7::hostkit::k9600_8E1;
using oxak7::hostkit::LogCapture;
using oxak7::hostkit::MakeTransfer;

// liboxak7.so, loaded on first use and never unloaded: EndOxa lasts until
// the library is loaded again.
inline const oxak7::hostkit::DriverLibrary& Driver() {
  static const oxak7::hostkit::DriverLibrary* const driver = [] {
    auto* library = new oxak7::hostkit::DriverLibrary;
    std::string error;
    if (!library->Load(OXAK7_LIBRARY_PATH, error)) ADD_FAILURE() << error;
    return library;
  }();
  return *driver;
}

// The stations' read time-out (units of 10 ms). Only an injected fault may
// trip it: a reply that a busy machine holds back (more than 100 ms was seen
// on a loaded 2-core machine) must still count as in time. Tests that time
// retries compute their bounds from it.
inline constexpr std::int32_t kReadTimeout = 50;
inline constexpr double kReadTimeoutMs = 500.0;

// The log of every station of the test program.
inline LogCapture& Log() {
  static LogCapture log(8192);
  return log;
}

// A station of the loaded library that logs to Log().
class Station : public oxak7::hostkit::Station {
 public:
  explicit Station(std::uint32_t number) : oxak7::hostkit::Station(Driver(), number, &e2e::Log()) {}
};

class E2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Driver().Loaded());
    folder_.emplace("oxak7-e2e");
    directory_ = folder_->Path();
    Log().Clear();
  }

  void TearDown() override { folder_.reset(); }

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
  std::optional<oxak7::hostkit::WorkingFolder> folder_;
};

// Wall-clock milliseconds a call takes.
template <typename Call>
double MillisecondsOf(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace e2e
