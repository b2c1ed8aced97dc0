// Placeholder until the address parsers are built: every text is refused.
#include "address_parser.h"

namespace oxak7 {

std::int32_t SingleParse(const OxaRequest*) { return OXA_FAILED; }
std::int32_t BlockParse(const OxaRequest*) { return OXA_FAILED; }

}  // namespace oxak7
