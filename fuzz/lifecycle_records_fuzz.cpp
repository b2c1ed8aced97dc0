// The lifecycle commands with any bytes in StartParams and ChangeParams:
// port names of 12 bytes without a NUL, any open flag, read time-out and
// line settings, then a sequence of port commands that the input chooses.
// The fake has the devices COM1 and COM2. Checked: every result is one its
// command may give; the workspace's port name always ends in a NUL and is
// the host's name cut to 11 characters; the option flags stay 0x0303; an
// open port's handle belongs to an open device; nothing outside the
// workspace changes.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "entry/ended_flag.h"
#include "fake_platform.h"
#include "fuzz_platform.h"
#include "handle_field.h"
#include "log_capture.h"
#include "oxak7/oxak7.h"

namespace {

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    void Take(void* to, std::size_t n) {
        auto* out = static_cast<std::uint8_t*>(to);
        for (std::size_t i = 0; i < n; ++i) out[i] = pos < size ? data[pos++] : 0;
    }
    bool More() const { return pos < size; }
};

bool SameName(const char* held, const char (&host)[OXA_PORT_NAME_SIZE]) {
    const std::size_t length = strnlen(host, OXA_PORT_NAME_SIZE - 1);
    return std::memcmp(held, host, length) == 0 && held[length] == '\0';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::EnterFreshDirectory();  // no initialization files
    fake::Reset();
    testlog::Clear();
    oxak7::ClearEndedFlagForTests();
    fake::AddDevice("COM1");
    fake::AddDevice("COM2");
    Reader in{data, size};

    fuzzcheck::GuardedWorkspace g;

    auto check = [&] {
        FUZZ_CHECK(g.GuardsIntact());
        FUZZ_CHECK(g.ws.port.portName[OXA_PORT_NAME_SIZE - 1] == '\0');
        FUZZ_CHECK(g.ws.port.optionFlags == 0x0303);
        if (g.ws.portHandle != 0) FUZZ_CHECK(fake::DeviceFor(FieldToHandle(g.ws.portHandle)).open);
    };

    StartParams start;
    in.Take(&start, sizeof start);
    std::uint32_t station;
    in.Take(&station, sizeof station);
    OxaRequest request{&g.ws, OXA_COLD_START, station % 1000, 0, &start};
    const std::int32_t started = OxaMain(&request);
    FUZZ_CHECK(started == OXA_DONE || started == OXA_NOT_DONE);
    FUZZ_CHECK(SameName(g.ws.port.portName, start.portName));
    FUZZ_CHECK(g.ws.readTimeout == start.readTimeout);
    FUZZ_CHECK(std::memcmp(&g.ws.port.line, &start.line, sizeof start.line) == 0);
    FUZZ_CHECK(g.ws.ifg == 0);
    FUZZ_CHECK((started == OXA_DONE && start.openFlag != 0) == (g.ws.portHandle != 0));
    check();

    for (int steps = 0; steps < 32 && in.More(); ++steps) {
        std::uint8_t choice;
        in.Take(&choice, 1);
        ChangeParams change;
        request.params = nullptr;
        switch (choice % 5) {
            case 0: request.command = OXA_CLOSE_COM; break;
            case 1: request.command = OXA_REOPEN_COM; break;
            case 2: request.command = OXA_WARM_START; break;
            default:
                request.command = OXA_CHANGE_OXA_PARAMS;
                in.Take(&change, sizeof change);
                request.params = &change;
                break;
        }
        const std::int32_t timeoutBefore = g.ws.readTimeout;
        const std::int32_t result = OxaMain(&request);
        FUZZ_CHECK(result == OXA_DONE || result == OXA_FAILED);
        if (request.command == OXA_WARM_START) FUZZ_CHECK(result == OXA_DONE);
        if (request.command == OXA_CHANGE_OXA_PARAMS) {
            FUZZ_CHECK(SameName(g.ws.port.portName, change.portName));
            const bool keep = change.readTimeout == 0 || change.readTimeout == -1;
            FUZZ_CHECK(g.ws.readTimeout == (keep ? timeoutBefore : change.readTimeout));
        }
        if (request.command == OXA_CLOSE_COM && result == OXA_DONE) FUZZ_CHECK(g.ws.portHandle == 0);
        check();
    }

    request.command = OXA_END_OXA;
    FUZZ_CHECK(OxaMain(&request) == OXA_DONE);
    FUZZ_CHECK(g.ws.portHandle == 0);
    request.command = OXA_COLD_START;
    request.params = &start;
    FUZZ_CHECK(OxaMain(&request) == OXA_DONE);  // ended: nothing happens
    FUZZ_CHECK(g.ws.portHandle == 0);
    check();
    return 0;
}
