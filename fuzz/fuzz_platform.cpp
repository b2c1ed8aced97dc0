#include "fuzz_platform.h"

#include "platform_api.h"

// The fake platform's ReadFile, renamed in this build.
BOOL FakeReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped);

namespace fuzzcheck {
namespace {
const oxak7::Workspace* watched = nullptr;
}  // namespace

void WatchReads(const oxak7::Workspace* workspace) { watched = workspace; }

}  // namespace fuzzcheck

// The port is never asked for more bytes than the receive area has room for
// behind the destination.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
    if (const oxak7::Workspace* ws = fuzzcheck::watched) {
        const auto* at = static_cast<const std::uint8_t*>(buffer);
        const auto* begin = reinterpret_cast<const std::uint8_t*>(ws);
        if (at >= begin && at < begin + sizeof *ws) {
            FUZZ_CHECK(at >= ws->receive);
            FUZZ_CHECK(at + toRead <= ws->receive + oxak7::kReceiveAreaSize);
        }
    }
    return FakeReadFile(handle, buffer, toRead, read, overlapped);
}
