// Heap allocations made while OxaMain runs each command. malloc, calloc,
// realloc, free and the operators new and delete of this executable count
// the calls of the thread that has counting switched on; only the test's
// thread does, and only around the station's call of OxaMain, so the
// simulator's thread and the test's own bookkeeping are not counted. The
// host kit's err() keeps the driver's lines without allocating, so it is
// counted with the call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "oxak7/hostkit/hostkit.h"
#include "oxak7/oxak7.h"
#include "plc_simulator.h"

extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
thread_local bool t_counting = false;
thread_local long t_allocations = 0;
thread_local long t_frees = 0;
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    if (t_counting) ++t_allocations;
    return __libc_realloc(block, size);
}
void free(void* block) {
    if (t_counting && block != nullptr) ++t_frees;
    __libc_free(block);
}
}

void* operator new(std::size_t size) {
    if (void* block = malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* block) noexcept { free(block); }
void operator delete[](void* block) noexcept { free(block); }
void operator delete(void* block, std::size_t) noexcept { free(block); }
void operator delete[](void* block, std::size_t) noexcept { free(block); }

namespace {

struct HeapUse {
    long allocations;
    long frees;
};

HeapUse Counted(const std::function<void()>& work) {
    t_allocations = 0;
    t_frees = 0;
    t_counting = true;
    work();
    t_counting = false;
    return {t_allocations, t_frees};
}

TEST(NoHeap, TheCounterSeesAllocations) {
    const HeapUse use = Counted([] {
        void* block = std::malloc(16);
        free(block);
        delete new int(3);
    });
    EXPECT_EQ(use.allocations, 2);
    EXPECT_EQ(use.frees, 2);
}

// The station's call under the counter: the result and what it allocated.
// NOHEAP_LOG shows the driver's lines of the call on stderr.
std::int32_t CountedCall(oxak7::hostkit::Station& station, std::uint32_t command, void* params, HeapUse* use) {
    std::int32_t result = -1;
    *use = Counted([&] { result = station.Call(command, params); });
    if (std::getenv("NOHEAP_LOG") != nullptr) std::fputs(station.Log().Dump().c_str(), stderr);
    station.Log().Clear();
    return result;
}

// Every command once, in the order a host uses them, ending with EndOxa.
TEST(NoHeap, NoCommandAllocates) {
    auto sim = oxak7::sim::PlcSimulator::StartOnPty(oxak7::sim::SimOptions{});
    const std::string port = sim->SlavePath();
    ASSERT_LT(port.size(), static_cast<std::size_t>(OXA_PORT_NAME_SIZE));

    const oxak7::hostkit::WorkingFolder folder("oxak7-noheap");
    folder.WriteFile("OXAK702.INT", "IFG = 0\nNOT A KEY\r\nifg=0");
    const oxak7::hostkit::DriverLibrary driver(&OxaMain);

    StartParams start{};
    std::memcpy(start.portName, port.c_str(), port.size() + 1);
    start.openFlag = 1;
    start.readTimeout = 2;  // 20 ms: the failing read below stays short
    // No parity: a pseudo-terminal drops PARENB from its settings, which
    // the port's reopening would take for a refused line setting.
    start.line = LineSettings{9600, 8, 0, 0};
    ChangeParams change{};
    std::memcpy(change.portName, port.c_str(), port.size() + 1);
    change.readTimeout = 3;
    change.line = LineSettings{19200, 8, 0, 0};
    DriverInfo info{};
    GateAddress wordGate{"010006  ", 0, 0, 0, 0, 0, 0, 0, 0};
    GateAddress bitGate{"00100303", 0, 6, 0, 0, 0, 0, 0, 0};
    GateAddress refused{"01x006  ", 0, 0, 0, 0, 0, 0, 0, 0};
    GateAddress block{"010000  ", 0, 0, 255, 0, 0, 0, 0, 0};
    std::uint16_t values[256] = {};
    GateTransfer singleRead{0, 0, 10, 0, 6, -1, 0, 0, 1, 0, values};
    GateTransfer blockRead{0, 0, 10, 0, 0, -1, 0, 0, 255, 0, values};
    GateTransfer bitRead{0, 0, 10, 0, 6, 4, 0, 0, 1, 0, values};
    std::uint16_t written[2] = {0, 0x1234};
    GateTransfer wordWrite{0, 0, 1, 0, 2, -1, 0, 0, 1, 0, written};
    GateTransfer bitWrite{0, 0, 1, 0, 3, 3, 0, 0, 1, 0, written};
    GateTransfer unknownBlock{0, 0, 99, 0, 0, -1, 0, 0, 1, 0, values};

    struct Step {
        const char* name;
        std::uint32_t command;
        void* params;
        std::int32_t expected;
    };
    const Step withoutFile[] = {
        {"GetOxaInfo", OXA_GET_OXA_INFO, &info, OXA_DONE},
        {"ColdStart without an initialization file", OXA_COLD_START, &start, OXA_DONE},
        {"SingleAddressParser, word", OXA_SINGLE_ADDRESS_PARSER, &wordGate, OXA_DONE},
        {"SingleAddressParser, bit", OXA_SINGLE_ADDRESS_PARSER, &bitGate, OXA_DONE},
        {"SingleAddressParser, refused", OXA_SINGLE_ADDRESS_PARSER, &refused, OXA_NOT_DONE},
        {"BlockAddressParser", OXA_BLOCK_ADDRESS_PARSER, &block, OXA_DONE},
        {"SingleRead", OXA_SINGLE_READ, &singleRead, OXA_DONE},
        {"SingleRead of a bit", OXA_SINGLE_READ, &bitRead, OXA_DONE},
        {"BlockRead of 255 words", OXA_BLOCK_READ, &blockRead, OXA_DONE},
        {"SingleWrite of a word", OXA_SINGLE_WRITE, &wordWrite, OXA_DONE},
        {"SingleWrite of a bit", OXA_SINGLE_WRITE, &bitWrite, OXA_DONE},
        {"BlockWrite", OXA_BLOCK_WRITE, &wordWrite, OXA_NOT_DONE},
        {"SingleRead of a block the PLC does not hold (five attempts, logged)", OXA_SINGLE_READ, &unknownBlock,
         OXA_FAILED},
        {"WarmStart", OXA_WARM_START, nullptr, OXA_DONE},
        {"CloseCom", OXA_CLOSE_COM, nullptr, OXA_DONE},
        {"SingleRead with the port closed", OXA_SINGLE_READ, &singleRead, OXA_NOT_DONE},
        {"ReOpenCom", OXA_REOPEN_COM, nullptr, OXA_DONE},
        {"ChangeOxaParams while the same port is open (it opens once at a time)", OXA_CHANGE_OXA_PARAMS, &change,
         OXA_FAILED},
        {"CloseCom after ReOpenCom", OXA_CLOSE_COM, nullptr, OXA_DONE},
        {"ChangeOxaParams", OXA_CHANGE_OXA_PARAMS, &change, OXA_DONE},
        {"CloseCom after ChangeOxaParams", OXA_CLOSE_COM, nullptr, OXA_DONE},
        {"no such command", 8, nullptr, OXA_FAILED},
    };

    oxak7::hostkit::Station first(driver, 1);  // finds no OXAK701.INT, OXAK71.INT or OXAK7.INT
    for (const Step& step : withoutFile) {
        HeapUse use{};
        EXPECT_EQ(CountedCall(first, step.command, step.params, &use), step.expected) << step.name;
        EXPECT_EQ(use.allocations, 0) << step.name;
        EXPECT_EQ(use.frees, 0) << step.name;
    }

    oxak7::hostkit::Station second(driver, 2);  // reads OXAK702.INT
    const Step withFile[] = {
        {"ColdStart with an initialization file", OXA_COLD_START, &start, OXA_DONE},
        {"SingleRead after it", OXA_SINGLE_READ, &singleRead, OXA_DONE},
        {"EndOxa", OXA_END_OXA, nullptr, OXA_DONE},
        {"a request after EndOxa", OXA_SINGLE_READ, &singleRead, OXA_DONE},
    };
    for (const Step& step : withFile) {
        HeapUse use{};
        EXPECT_EQ(CountedCall(second, step.command, step.params, &use), step.expected) << step.name;
        EXPECT_EQ(use.allocations, 0) << step.name;
        EXPECT_EQ(use.frees, 0) << step.name;
    }
    EXPECT_EQ(values[1], 0x1234u);  // DB10 word 6, read last
    EXPECT_EQ(sim->ReadBlockWord(1, 2), 0x1234u);
    EXPECT_EQ(sim->ReadBlockWord(1, 3), 0x0008u);
}

}  // namespace
