// The host's records have fixed sizes on 32-bit Windows, where hosts exist
// that allocate them; the checks below keep them so.
#include "oxak7/oxak7.h"

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(OxaRequest) == 20);
static_assert(sizeof(LineSettings) == 8);
static_assert(sizeof(StartParams) == 28);
static_assert(sizeof(ChangeParams) == 24);
static_assert(sizeof(DriverInfo) == 32);
static_assert(sizeof(GateAddress) == 36);
static_assert(sizeof(GateTransfer) == 44);
#endif
