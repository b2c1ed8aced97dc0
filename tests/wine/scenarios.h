#ifndef OXAK7_TESTS_WINE_SCENARIOS_H
#define OXAK7_TESTS_WINE_SCENARIOS_H

#include <vector>

#include "check_runner.h"

namespace wine_host {

// The loader, the calling convention, GetOxaInfo and dispatch: no serial line.
std::vector<Scenario> BasicScenarios();

// A station on a serial port that the simulator serves.
std::vector<Scenario> SerialScenarios();

}  // namespace wine_host

#endif
