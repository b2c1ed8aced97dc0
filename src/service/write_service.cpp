// Placeholder until the write service is built.
#include "write_service.h"

namespace oxak7 {

std::int32_t SingleWrite(const OxaRequest*) { return OXA_FAILED; }

}  // namespace oxak7
