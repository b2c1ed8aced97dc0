// Placeholder until the read service is built.
#include "read_service.h"

namespace oxak7 {

std::int32_t SingleRead(const OxaRequest*) { return OXA_FAILED; }
std::int32_t BlockRead(const OxaRequest*) { return OXA_FAILED; }

}  // namespace oxak7
