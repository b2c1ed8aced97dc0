// Scenarios that need no serial line: how a host finds and calls OxaMain,
// GetOxaInfo and the command table.
#include <cstdint>
#include <cstring>
#include <string>

#include "host_context.h"
#include "scenarios.h"

namespace wine_host {
namespace {

bool SameBytes(const void* a, const void* b, std::size_t size) { return std::memcmp(a, b, size) == 0; }

void ExportIsOneFunctionByNameAndOrdinal(HostContext& context) {
    EXPECT_TRUE(context.byName != nullptr);
    EXPECT_TRUE(context.byOrdinal != nullptr);
    // Equal addresses show that ordinal 1 and the name lead to one entry, not two.
    EXPECT_TRUE(context.byName == context.byOrdinal);
    // Only the undecorated name is exported, and nothing at ordinal 2.
    EXPECT_TRUE(GetProcAddress(context.library, "OxaMain@4") == nullptr);
    EXPECT_TRUE(GetProcAddress(context.library, "_OxaMain@4") == nullptr);
    EXPECT_TRUE(GetProcAddress(context.library, MAKEINTRESOURCEA(2)) == nullptr);
}

// Calls through the ordinal's address with the stack pointer watched: a
// __stdcall function removes its one 4-byte argument itself.
void OxaMainRemovesItsArgument(HostContext& context) {
    DriverInfo info;
    // GetOxaInfo with a null workspace is used because it returns 0 without a station.
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info};
    OxaRequest* argument = &request;
    OxaMainFunction function = context.byOrdinal;
    std::int32_t result;
    std::uintptr_t before;
    std::uintptr_t after;
    // ESI keeps the stack pointer from before the push, and EDI takes it after the call. Both
    // registers are callee-saved, so they survive the call. ESP is then restored from ESI, so the
    // frame stays sound even if the callee left its argument on the stack.
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "pushl %[argument]\n\t"
        "call *%[function]\n\t"
        "movl %%esp, %%edi\n\t"
        "movl %%esi, %%esp\n\t"
        : "=a"(result), "=&S"(before), "=&D"(after)
        : [argument] "b"(argument), [function] "a"(function)
        : "ecx", "edx", "memory", "cc");
    EXPECT_EQ(result, 0);
    // A callee that left its argument behind would give -4 here.
    EXPECT_EQ(static_cast<long>(after - before), 0L);
    // The direct call bypasses Call(), so this only clears whatever the log holds before the next
    // scenario.
    TakeLog(context);
}

std::string ExpectedBanner() {
    // The pieces add up to 2+1+72+2+1+72+2+1+72+1 = 226 bytes, the length checked below.
    const std::string rule(72, '\xCD');
    return std::string("\x08\x0A") + "\xC9" + rule + "\xBB\x0A" + "\xBA" +
           "  OXAK7: Siemens S5 135-U        PLC, through programming port (32-bit) " + "\xBA\x0A" + "\xC8" + rule +
           "\xBC";
}

DriverInfo AskForInfo(HostContext& context) {
    DriverInfo info;
    // The fill makes a field the driver leaves unset show up as a wrong value, not a lucky zero.
    std::memset(&info, 0xEE, sizeof info);
    // The workspace is null and the two middle fields carry arbitrary values. asGiven proves
    // OxaMain writes nothing back into the request.
    OxaRequest request{nullptr, OXA_GET_OXA_INFO, 7, 0x5EED, &info};
    const OxaRequest asGiven = request;
    EXPECT_EQ(Call(context, request), 0);
    EXPECT_TRUE(SameBytes(&request, &asGiven, sizeof request));
    return info;
}

void GetOxaInfoFillsEveryField(HostContext& context) {
    // Drops earlier lines, so exactly one GetOxaInfo line is expected.
    TakeLog(context);
    const DriverInfo info = AskForInfo(context);
    EXPECT_EQ(sizeof(DriverInfo), 32u);
    EXPECT_EQ(info.firstFixed, 70);
    EXPECT_TRUE(info.controllerName != nullptr && std::strcmp(info.controllerName, "Siemens S5 135-U ") == 0);
    EXPECT_EQ(info.workspaceSize, 596);
    EXPECT_EQ(info.secondFixed, 4);
    EXPECT_EQ(info.defaultBaudRate, 9600);
    EXPECT_EQ(info.defaultDataBits, 8);
    EXPECT_EQ(info.defaultParity, 2);
    EXPECT_EQ(info.defaultStopBits, 0);
    EXPECT_EQ(info.thirdFixed, 1);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> GetOxaInfo() exited\n"));
}

void GetOxaInfoBannerByteForByte(HostContext& context) {
    const DriverInfo info = AskForInfo(context);
    // Only the bytes matter here, so the call's log line is discarded.
    TakeLog(context);
    EXPECT_TRUE(info.banner != nullptr);
    if (info.banner == nullptr) return;
    const std::string banner(info.banner);
    EXPECT_EQ(banner.size(), 226u);
    const std::string expected = ExpectedBanner();
    // Only the first differing index is reported. A length mismatch alone is left to the size
    // check above.
    for (std::size_t i = 0; i < banner.size() && i < expected.size(); ++i) {
        if (banner[i] != expected[i]) {
            RecordFailure(__FILE__, __LINE__, "banner differs first at byte " + std::to_string(i));
            break;
        }
    }
}

void GetOxaInfoHandsOutTheSameTexts(HostContext& context) {
    TakeLog(context);
    const DriverInfo first = AskForInfo(context);
    const DriverInfo second = AskForInfo(context);
    // Pointer equality, not string equality: both calls must hand out the same storage.
    EXPECT_TRUE(first.controllerName == second.controllerName);
    EXPECT_TRUE(first.banner == second.banner);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> GetOxaInfo() exited\n[8] OXAK7> GetOxaInfo() exited\n"));
}

// Codes without an operation, and BlockWrite: neither reads the workspace nor
// the parameters, logs nothing, and leaves the request as the host filled it.
void CommandTableAnswersWithoutAnOperation(HostContext& context) {
    struct Case {
        std::uint32_t command;
        std::int32_t result;
    };
    // Unassigned codes, including the top bit alone and all bits set, answer 2; BlockWrite answers
    // 1.
    const Case cases[] = {{0, 2},  {8, 2},           {9, 2},           {16, 2},
                          {17, 2}, {0x80000000u, 2}, {0xFFFFFFFFu, 2}, {OXA_BLOCK_WRITE, 1}};
    TakeLog(context);
    for (const Case& each : cases) {
        unsigned char workspace[OXA_WORKSPACE_SIZE];
        unsigned char params[64];
        // Two different fill patterns, so a copy of one buffer into the other would still show.
        std::memset(workspace, 0x5A, sizeof workspace);
        std::memset(params, 0xA5, sizeof params);
        unsigned char workspaceBefore[sizeof workspace];
        unsigned char paramsBefore[sizeof params];
        std::memcpy(workspaceBefore, workspace, sizeof workspace);
        std::memcpy(paramsBefore, params, sizeof params);
        OxaRequest request{workspace, each.command, 3, -1, params};
        const OxaRequest asGiven = request;
        const std::int32_t result = Call(context, request);
        if (result != each.result) {
            RecordFailure(__FILE__, __LINE__,
                          "command " + std::to_string(each.command) + " returned " + std::to_string(result) +
                              ", expected " + std::to_string(each.result));
        }
        EXPECT_TRUE(SameBytes(&request, &asGiven, sizeof request));
        EXPECT_TRUE(SameBytes(params, paramsBefore, sizeof params));
        EXPECT_TRUE(SameBytes(workspace, workspaceBefore, sizeof workspace));
    }
    // Checked once after the loop: none of the eight calls may log anything.
    EXPECT_EQ(TakeLog(context), std::string());
}

}  // namespace

std::vector<Scenario> BasicScenarios() {
    return {
        {"basic", "OxaMain is one function, by name and by ordinal 1", ExportIsOneFunctionByNameAndOrdinal},
        {"basic", "OxaMain removes its argument from the stack (__stdcall)", OxaMainRemovesItsArgument},
        {"basic", "GetOxaInfo fills every field, with a null workspace", GetOxaInfoFillsEveryField},
        {"basic", "GetOxaInfo banner, byte for byte", GetOxaInfoBannerByteForByte},
        {"basic", "GetOxaInfo hands out the same two texts every call", GetOxaInfoHandsOutTheSameTexts},
        {"basic", "command codes without an operation, and BlockWrite", CommandTableAnswersWithoutAnOperation},
    };
}

}  // namespace wine_host
