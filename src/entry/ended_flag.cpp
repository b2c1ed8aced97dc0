#include "ended_flag.h"

#include <cstdint>

namespace oxak7 {
namespace {
// A plain value: EndOxa writes it and every request reads it first.
volatile std::int32_t g_endedFlag = 0;
}  // namespace

bool DriverEnded() { return g_endedFlag != 0; }
void EndDriver() { g_endedFlag = 1; }
void ClearEndedFlagForTests() { g_endedFlag = 0; }

}  // namespace oxak7
