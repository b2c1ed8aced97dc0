// Wire efficiency of OXAK7.DLL on its own platform: a 32-bit Windows host
// that loads the DLL with LoadLibraryA, takes OxaMain by name, starts one
// station on a COM port at 9600 8E1 and times each operation with
// QueryPerformanceCounter. scripts/bench-wine.sh runs it under Wine with COM1
// on the pseudo-terminal of the paced PLC simulator and sets the times
// against the wire time of the bytes the simulator saw.
//
//   oxak7_wine_bench.exe [--port NAME] [--runs N] [--timeout T] OP...
//
// OP is read (DB10 word 6), block (DB10, 255 words from word 0), write
// (DB1 word 2 = 0x1234) or bit (DB1 word 3 bit 3 set), as in the native
// bench. Each OP runs once unmeasured, then N times; one line per OP:
//   op read runs 20 ms 104.812 105.031 ...
// T is the station's read time-out in units of 10 ms (default 100: 1 s).
// The driver's log lines go where KORVEX.DLL puts them (KORVEX_LOG); the
// measured calls go to OxaMain directly, so that the host kit's reading of
// that file stays out of the times.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oxak7/hostkit/hostkit.h"
#include "oxak7/oxak7.h"

namespace {

using oxak7::hostkit::MakeTransfer;

struct Options {
    std::string port = "COM1";
    int runs = 20;
    std::int32_t readTimeout = 100;
    std::vector<std::string> operations;
};

// The request of one operation as the native bench's station runs it;
// false for an unknown name.
bool RequestFor(const std::string& op, oxak7::hostkit::Station& station, GateTransfer& transfer, std::uint16_t* values,
                OxaRequest& request) {
    if (op == "read") {
        transfer = MakeTransfer(10, 6, -1, values, 1);
        request = station.Request(OXA_SINGLE_READ, &transfer);
    } else if (op == "block") {
        transfer = MakeTransfer(10, 0, -1, values, 255);
        request = station.Request(OXA_BLOCK_READ, &transfer);
    } else if (op == "write") {
        transfer = MakeTransfer(1, 2, -1, values, 1);
        values[1] = 0x1234;
        request = station.Request(OXA_SINGLE_WRITE, &transfer);
    } else if (op == "bit") {
        transfer = MakeTransfer(1, 3, 3, values, 1);
        values[1] = 1;
        request = station.Request(OXA_SINGLE_WRITE, &transfer);
    } else {
        return false;
    }
    return true;
}

// A pseudo-terminal keeps the line settings of its last opening but not the
// parity bit, and the kernel refuses a change of parity alone: a second
// opening at 8E1 would fail in SetCommState under Wine. Setting the line to
// 8N1 first makes the station's opening change more than parity, as the
// Windows test host does between two openings.
void UnsettleLine(const std::string& port) {
    const HANDLE handle =
        CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(handle, &dcb)) {
        dcb.Parity = NOPARITY;
        dcb.fParity = 0;
        SetCommState(handle, &dcb);
    }
    CloseHandle(handle);
}

bool ParseArguments(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = argv[++i];
        } else if (arg == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (arg == "--timeout" && i + 1 < argc) {
            options.readTimeout = std::atoi(argv[++i]);
        } else if (!arg.empty() && arg[0] != '-') {
            options.operations.push_back(arg);
        } else {
            return false;
        }
    }
    return options.runs > 0 && options.readTimeout > 0 && !options.operations.empty() &&
           options.port.size() < OXA_PORT_NAME_SIZE;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    Options options;
    if (!ParseArguments(argc, argv, options)) {
        std::printf("usage: oxak7_wine_bench.exe [--port NAME] [--runs N] [--timeout T] read|block|write|bit...\n");
        return 2;
    }

    oxak7::hostkit::DriverLibrary driver;
    std::string error;
    if (!driver.Load("OXAK7.DLL", error)) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    oxak7::hostkit::Station station(driver, 1);
    UnsettleLine(options.port);
    if (station.ColdStart(options.port, options.readTimeout, oxak7::hostkit::k9600_8E1) != OXA_DONE) {
        std::printf("ColdStart on %s failed\n", options.port.c_str());
        return 1;
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    int failures = 0;
    std::uint16_t values[256] = {};
    for (const std::string& op : options.operations) {
        GateTransfer transfer{};
        OxaRequest request{};
        if (!RequestFor(op, station, transfer, values, request)) {
            std::printf("unknown operation %s\n", op.c_str());
            failures += 1;
            continue;
        }
        std::int32_t result = driver.Call(request);
        if (result != OXA_DONE) {
            std::printf("%s: the unmeasured run returned %d\n", op.c_str(), static_cast<int>(result));
            failures += 1;
        }
        std::vector<double> ms;
        for (int i = 0; i < options.runs; ++i) {
            LARGE_INTEGER before;
            LARGE_INTEGER after;
            QueryPerformanceCounter(&before);
            result = driver.Call(request);
            QueryPerformanceCounter(&after);
            if (result != OXA_DONE) {
                std::printf("%s: run %d returned %d\n", op.c_str(), i + 1, static_cast<int>(result));
                failures += 1;
            }
            ms.push_back(static_cast<double>(after.QuadPart - before.QuadPart) * 1000.0 /
                         static_cast<double>(frequency.QuadPart));
        }
        std::printf("op %s runs %d ms", op.c_str(), options.runs);
        for (double value : ms) std::printf(" %.3f", value);
        std::printf("\n");
    }

    station.CloseCom();
    return failures == 0 ? 0 : 1;
}
