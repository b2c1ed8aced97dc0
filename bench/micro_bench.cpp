// Micro-benchmarks of the driver's own work: DLE doubling on the way out,
// DLE collapsing on the way in, and the two address checks. The frame
// primitives run on the POSIX platform: doubling writes to the null device,
// collapsing reads a data part from a pipe that the benchmark fills.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/workspace.h"
#include "handle_field.h"
#include "oxak7/oxak7.h"
#include "platform_api.h"
#include "protocol/frame_primitives.h"

extern "C" int err(int, const char*, ...) { return 0; }

namespace {

oxak7::Workspace NullStation() {
    oxak7::Workspace workspace{};
    HANDLE port = CreateFileA("NUL", 0, 0, nullptr, 0, 0, nullptr);
    workspace.portHandle = HandleToField(port);
    workspace.ifg = 0;
    return workspace;
}

// A memory-read payload of four bytes, none or all of them DLE.
void BM_SendDupDLE(benchmark::State& state) {
    oxak7::Workspace workspace = NullStation();
    const std::uint8_t fill = state.range(0) ? 0x10 : 0x01;
    for (auto _ : state) {
        std::memset(workspace.transmit + 2, fill, 4);
        benchmark::DoNotOptimize(oxak7::SendDupDLE(workspace.transmit + 2, 4, oxak7::kTransmitAreaSize - 2, workspace));
    }
    CloseHandle(FieldToHandle(workspace.portHandle));
}
BENCHMARK(BM_SendDupDLE)->ArgName("all_dle")->Arg(0)->Arg(1);

// The data part of a 255-word read (515 bytes) with no DLE or with every
// word 0x1010 (1025 bytes on the line).
void BM_ReceiveDupDLE(benchmark::State& state) {
    int ends[2];
    if (pipe(ends) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 16);
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", ends[0]);
    HANDLE port = CreateFileA(name, 0, 0, nullptr, 0, 0, nullptr);
    std::vector<std::uint8_t> line(5, 0x00);
    for (int i = 0; i < 510; ++i) {
        if (state.range(0)) {
            line.push_back(0x10);
            line.push_back(0x10);
        } else {
            line.push_back(0x12);
        }
    }
    oxak7::Workspace workspace{};
    for (auto _ : state) {
        state.PauseTiming();
        if (write(ends[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) state.SkipWithError("fill");
        state.ResumeTiming();
        std::int32_t count = 515;
        benchmark::DoNotOptimize(oxak7::ReceiveDupDLE(workspace.receive, count, oxak7::kReceiveAreaSize, port));
    }
    CloseHandle(port);
    close(ends[0]);
    close(ends[1]);
}
BENCHMARK(BM_ReceiveDupDLE)->ArgName("all_dle")->Arg(0)->Arg(1);

void BM_AddressCheck(benchmark::State& state) {
    const bool single = state.range(0) == 0;
    GateAddress address{};
    address.text = single ? "01002010" : "010020  ";
    address.gateType = 6;
    address.blockSize = 100;
    OxaRequest request{nullptr, single ? OXA_SINGLE_ADDRESS_PARSER : OXA_BLOCK_ADDRESS_PARSER, 1, 0, &address};
    for (auto _ : state) benchmark::DoNotOptimize(OxaMain(&request));
}
BENCHMARK(BM_AddressCheck)->ArgName("block")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
