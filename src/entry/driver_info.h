#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"

namespace oxak7 {

// Command 14: fills the host's DriverInfo. Needs no workspace.
std::int32_t GetOxaInfo(const OxaRequest* request);

}  // namespace oxak7
