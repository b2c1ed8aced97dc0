// The station's lifecycle commands: lay out the workspace, open, reset,
// close, reopen and reconfigure the port, and end the driver.
#pragma once

#include <cstdint>

#include "oxak7/oxak7.h"
#include "workspace.h"

namespace oxak7 {

std::int32_t ColdStart(const OxaRequest* request);        // command 1
std::int32_t WarmStart(const OxaRequest* request);        // command 2
std::int32_t EndOxa(const OxaRequest* request);           // command 11
std::int32_t CloseCom(const OxaRequest* request);         // command 12
std::int32_t ReOpenCom(const OxaRequest* request);        // command 13
std::int32_t ChangeOxaParams(const OxaRequest* request);  // command 15

// Opens and configures the port that config describes. Returns the new
// handle for the workspace's field, or 0 when opening failed.
std::uint32_t OpenCom(const PortConfig& config);

}  // namespace oxak7
