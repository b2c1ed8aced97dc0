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
// The driver's log lines go where KORVEX.DLL puts them (KORVEX_LOG).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "oxak7/oxak7.h"

namespace {

using OxaMainFunction = std::int32_t(__stdcall*)(OxaRequest*);

struct Options {
    std::string port = "COM1";
    int runs = 20;
    std::int32_t readTimeout = 100;
    std::vector<std::string> operations;
};

struct Station {
    OxaMainFunction oxaMain = nullptr;
    alignas(8) unsigned char workspace[OXA_WORKSPACE_SIZE] = {};
    std::uint16_t values[256] = {};

    std::int32_t Command(std::uint32_t command, void* params) {
        OxaRequest request{workspace, command, 1, 0, params};
        return oxaMain(&request);
    }

    // One operation as the native bench's station runs it; false for an
    // unknown name.
    bool Run(const std::string& op, std::int32_t& result) {
        GateTransfer transfer{};
        transfer.values = values;
        transfer.bitNumber = -1;
        transfer.wordCount = 1;
        if (op == "read") {
            transfer.dbNumber = 10;
            transfer.wordAddress = 6;
            result = Command(OXA_SINGLE_READ, &transfer);
        } else if (op == "block") {
            transfer.dbNumber = 10;
            transfer.wordCount = 255;
            result = Command(OXA_BLOCK_READ, &transfer);
        } else if (op == "write") {
            transfer.dbNumber = 1;
            transfer.wordAddress = 2;
            values[1] = 0x1234;
            result = Command(OXA_SINGLE_WRITE, &transfer);
        } else if (op == "bit") {
            transfer.dbNumber = 1;
            transfer.wordAddress = 3;
            transfer.bitNumber = 3;
            values[1] = 1;
            result = Command(OXA_SINGLE_WRITE, &transfer);
        } else {
            return false;
        }
        return true;
    }
};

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

    const HMODULE library = LoadLibraryA("OXAK7.DLL");
    if (library == nullptr) {
        std::printf("LoadLibraryA(\"OXAK7.DLL\") failed, error %lu\n", GetLastError());
        return 1;
    }
    Station station;
    station.oxaMain =
        reinterpret_cast<OxaMainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "OxaMain")));
    if (station.oxaMain == nullptr) {
        std::printf("OXAK7.DLL has no export named OxaMain\n");
        return 1;
    }

    UnsettleLine(options.port);
    StartParams start{};
    std::memcpy(start.portName, options.port.c_str(), options.port.size() + 1);
    start.openFlag = 1;
    start.readTimeout = options.readTimeout;
    start.line = LineSettings{9600, 8, 0, 2};  // 8 data bits, 1 stop bit, even parity
    if (station.Command(OXA_COLD_START, &start) != OXA_DONE) {
        std::printf("ColdStart on %s failed\n", options.port.c_str());
        return 1;
    }

    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    int failures = 0;
    for (const std::string& op : options.operations) {
        std::int32_t result = OXA_FAILED;
        if (!station.Run(op, result)) {
            std::printf("unknown operation %s\n", op.c_str());
            failures += 1;
            continue;
        }
        if (result != OXA_DONE) {
            std::printf("%s: the unmeasured run returned %d\n", op.c_str(), static_cast<int>(result));
            failures += 1;
        }
        std::vector<double> ms;
        for (int i = 0; i < options.runs; ++i) {
            LARGE_INTEGER before;
            LARGE_INTEGER after;
            QueryPerformanceCounter(&before);
            station.Run(op, result);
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

    station.Command(OXA_CLOSE_COM, nullptr);
    FreeLibrary(library);
    return failures == 0 ? 0 : 1;
}
