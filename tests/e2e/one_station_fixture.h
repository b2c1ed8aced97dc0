// One station started on one simulated PLC: ColdStart at 9600 8E1 with the
// read time-out of e2e_fixture.h, the log cleared afterwards.
#pragma once

#include "e2e_fixture.h"

namespace e2e {

inline constexpr double kBreakMs = 550.0;

class OneStationTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    Start({});
  }

  // Restarts the simulator with other options (faults, pacing, image).
  void Start(oxak7::sim::SimOptions options, std::int32_t readTimeout = kReadTimeout, LineSettings line = k9600_8E1) {
    station.reset();
    sim.reset();
    sim = StartSimulator(0, std::move(options));
    station = std::make_unique<Station>(1);
    ASSERT_EQ(station->ColdStart(PortName(0), readTimeout, line), OXA_DONE) << Log().Dump();
    Log().Clear();
  }

  void TearDown() override {
    station.reset();
    sim.reset();
    E2eTest::TearDown();
  }

  std::uint16_t Address(std::uint8_t db, std::uint32_t word) const {
    return oxak7::sim::PlcImage::AddressOf(*sim->Block(db), word);
  }

  std::unique_ptr<oxak7::sim::PlcSimulator> sim;
  std::unique_ptr<Station> station;
};

}  // namespace e2e
