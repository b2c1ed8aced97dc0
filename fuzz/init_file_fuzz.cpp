// The initialization file with any content and any station number. The
// content is written, in a private temporary directory made the current
// one, under the name the input chooses among the three the reader tries.
// Checked: ColdStart without opening returns 0 and lays out the workspace;
// nothing outside it changes; every piece of a line but a bare line feed
// gives exactly one log line; IFG ends as the value of the last IFG line.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "entry/ended_flag.h"
#include "fake_platform.h"
#include "fuzz_platform.h"
#include "log_capture.h"
#include "oxak7/oxak7.h"

namespace {

// The pieces the reader sees: lines ended by a line feed (a carriage return
// right before it dropped), at most 255 bytes each.
std::size_t CountPiecesThatLog(const std::string& content) {
    std::size_t count = 0, length = 0;
    bool bareLineFeed = false;
    for (std::size_t i = 0; i < content.size(); ++i) {
        char c = content[i];
        if (c == '\r' && i + 1 < content.size() && content[i + 1] == '\n') {
            c = '\n';
            ++i;
        }
        bareLineFeed = length == 0 && c == '\n';
        ++length;
        if (c == '\n' || length == 255) {
            if (!bareLineFeed) ++count;
            length = 0;
        }
    }
    return count + (length > 0 ? 1 : 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzcheck::EnterFreshDirectory();
    if (size < 5) return 0;
    fake::Reset();
    testlog::Clear();
    oxak7::ClearEndedFlagForTests();
    std::uint32_t station;
    std::memcpy(&station, data, 4);
    const std::string content(reinterpret_cast<const char*>(data + 5), size - 5);

    char name[20];  // room for every station number
    switch (data[4] % 3) {
        case 0: std::snprintf(name, sizeof name, "OXAK7%02u.INT", station); break;
        case 1: std::snprintf(name, sizeof name, "OXAK7%01u.INT", station); break;
        default: std::snprintf(name, sizeof name, "OXAK7.INT"); break;
    }
    std::FILE* file = std::fopen(name, "wb");
    FUZZ_CHECK(file != nullptr);
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);

    fuzzcheck::GuardedWorkspace g;
    StartParams start{};
    std::strcpy(start.portName, "NUL");
    start.readTimeout = 7;
    OxaRequest request{&g.ws, OXA_COLD_START, station, 0, &start};
    FUZZ_CHECK(OxaMain(&request) == OXA_DONE);
    std::remove(name);

    FUZZ_CHECK(g.GuardsIntact());
    FUZZ_CHECK(g.ws.portHandle == 0 && g.ws.readTimeout == 7 && g.ws.port.optionFlags == 0x0303);
    FUZZ_CHECK(std::strcmp(g.ws.port.portName, "NUL") == 0);
    FUZZ_CHECK(fake::Calls().empty());

    FUZZ_CHECK(testlog::Lines().size() == CountPiecesThatLog(content));
    std::uint32_t expected = 0;
    for (const testlog::Line& line : testlog::Lines()) {
        unsigned value;
        if (std::sscanf(line.text.c_str(), "OXAK7> ReadInitFile() Inter Frame Gap = %u", &value) == 1) {
            FUZZ_CHECK(line.level == 8);
            expected = value;
        } else {
            FUZZ_CHECK(line.level == 32);
            FUZZ_CHECK(line.text.rfind("OXAK7> ReadIntFile() illegal line ", 0) == 0);
            FUZZ_CHECK(line.text.find(std::string("'") + name + "'") != std::string::npos);
        }
    }
    FUZZ_CHECK(g.ws.ifg == expected);
    return 0;
}
