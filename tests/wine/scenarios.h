#ifndef OXAK7_TESTS_WINE_SCENARIOS_H
#define OXAK7_TESTS_WINE_SCENARIOS_H

#include <vector>

#include "check_runner.h"

namespace wine_host {

// The loader, the calling convention, GetOxaInfo and dispatch: no serial line.
std::vector<Scenario> BasicScenarios();

// A station on a serial port that the simulator serves; each group runs in a
// process of its own against a simulator of its own (see scenarios_serial.cpp).
std::vector<Scenario> SerialScenarios();
std::vector<Scenario> RetryScenarios();
std::vector<Scenario> SoakScenarios();

// The soak's one long scenario (scenarios_soak.cpp).
void SoakReadsReturnWhatWasWritten(HostContext& context);

}  // namespace wine_host

#endif
