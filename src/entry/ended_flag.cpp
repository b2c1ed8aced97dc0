#include "ended_flag.h"

#include <atomic>
#include <cstdint>

namespace oxak7 {
namespace {
// EndOxa on one station's thread writes it while the other stations' threads
// read it at the start of every request: an atomic, and one that needs no
// lock, so that it takes no memory and no library call on any platform.
std::atomic<std::int32_t> g_endedFlag{0};
static_assert(std::atomic<std::int32_t>::is_always_lock_free);
}  // namespace

bool DriverEnded() { return g_endedFlag.load(std::memory_order_acquire) != 0; }
void EndDriver() { g_endedFlag.store(1, std::memory_order_release); }
void ClearEndedFlagForTests() { g_endedFlag.store(0, std::memory_order_release); }

}  // namespace oxak7
