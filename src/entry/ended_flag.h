// The one module-wide state of the driver: set by EndOxa, after which every
// request of every station is answered with 0 and does nothing.
#pragma once

namespace oxak7 {

bool DriverEnded();
void EndDriver();
// Only the unit tests call this, to start each case with a fresh driver; no
// request can reach it.
void ClearEndedFlagForTests();

}  // namespace oxak7
