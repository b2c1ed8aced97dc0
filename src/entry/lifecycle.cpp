// Placeholder until the lifecycle commands are built: every command fails.
#include "lifecycle.h"

namespace oxak7 {

std::int32_t ColdStart(const OxaRequest*) { return OXA_FAILED; }
std::int32_t WarmStart(const OxaRequest*) { return OXA_FAILED; }
std::int32_t EndOxa(const OxaRequest*) { return OXA_FAILED; }
std::int32_t CloseCom(const OxaRequest*) { return OXA_FAILED; }
std::int32_t ReOpenCom(const OxaRequest*) { return OXA_FAILED; }
std::int32_t ChangeOxaParams(const OxaRequest*) { return OXA_FAILED; }
std::uint32_t OpenCom(const PortConfig&) { return 0; }

}  // namespace oxak7
