#include "fuzz_platform.h"

#include "fake_platform.h"

namespace fuzzcheck {
namespace {

const oxak7::Workspace* watched = nullptr;

// The port is never asked for more bytes than the receive area has room for
// behind the destination.
void CheckRead(HANDLE, const void* buffer, DWORD toRead) {
    const auto* at = static_cast<const std::uint8_t*>(buffer);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(watched);
    if (at >= begin && at < begin + sizeof *watched) {
        FUZZ_CHECK(at >= watched->receive);
        FUZZ_CHECK(at + toRead <= watched->receive + oxak7::kReceiveAreaSize);
    }
}

}  // namespace

void WatchReads(const oxak7::Workspace* workspace) {
    watched = workspace;
    fake::ObserveReads(workspace != nullptr ? CheckRead : nullptr);
}

}  // namespace fuzzcheck
