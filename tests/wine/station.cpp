/*
 * Turns each OxaMain request that the scenarios need into one helper call. Command wraps a
 * parameter record in an OxaRequest on the context's workspace and hands it to Call. The read and
 * write helpers fill a GateTransfer whose value buffer starts at kUntouched. After the call they
 * check that the slots the driver must leave alone still hold that value. The remaining helpers
 * parse the log, reset the line's parity, append expected memory values for the run script, and
 * measure elapsed time.
 */
#include "station.h"

#include <cstdio>
#include <cstring>

#include "check_runner.h"

namespace wine_host {

std::int32_t Command(HostContext& context, std::uint32_t command, void* params, std::uint32_t station) {
    OxaRequest request{context.workspace, command, station, 0x0BAD, params};
    return Call(context, request);
}

std::int32_t ColdStart(HostContext& context, std::uint32_t station) {
    StartParams params = oxak7::hostkit::MakeStartParams(context.port, kReadTimeout, kLine);
    return Command(context, OXA_COLD_START, &params, station);
}

// Both texts must be present, with the command's line after the open line. Each number is read
// just after its text: handles 5 and 5 give 5, while 5 and 6 give 0.
unsigned OpenedHandle(const std::string& log, const std::string& commandLine) {
    const std::string openLine = "[8] OXAK7> OpenCom() exited OK, file handle ";
    const std::size_t open = log.find(openLine);
    const std::size_t command = log.find(commandLine);
    if (open == std::string::npos || command == std::string::npos || command < open) return 0;
    unsigned fromOpen = 0;
    unsigned fromCommand = 0;
    if (std::sscanf(log.c_str() + open + openLine.size(), "%u", &fromOpen) != 1) return 0;
    if (std::sscanf(log.c_str() + command + commandLine.size(), "%u", &fromCommand) != 1) return 0;
    return fromOpen == fromCommand ? fromOpen : 0;
}

ReadResult SingleRead(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t bit) {
    // Slot 0 is a guard that must stay kUntouched, and the read lands in slot 1; wordCount is
    // preset to 99 so a change to it shows in the result.
    std::uint16_t values[2] = {kUntouched, kUntouched};
    GateTransfer transfer{11, 12, db, 14, word, bit, 17, 18, 99, 20, values};
    const std::int32_t code = Command(context, OXA_SINGLE_READ, &transfer);
    EXPECT_EQ(values[0], kUntouched);
    return {code, values[1], transfer.wordCount};
}

std::int32_t BlockRead(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t count,
                       std::vector<std::uint16_t>& words) {
    // One slot more than count, and the last one must stay kUntouched. For example, count 3 gives
    // 4 slots, and words receives the first 3.
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count) + 1, kUntouched);
    GateTransfer transfer{11, 12, db, 14, word, -1, 17, 18, count, 20, values.data()};
    const std::int32_t code = Command(context, OXA_BLOCK_READ, &transfer);
    EXPECT_EQ(values.back(), kUntouched);
    EXPECT_EQ(transfer.wordCount, count);
    words.assign(values.begin(), values.end() - 1);
    return code;
}

std::int32_t SingleWrite(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t bit,
                         std::uint16_t value) {
    // The value to write sits in slot 1; both slots and the preset wordCount of 99 must come back
    // unchanged.
    std::uint16_t values[2] = {kUntouched, value};
    GateTransfer transfer{11, 12, db, 14, word, bit, 17, 18, 99, 20, values};
    const std::int32_t code = Command(context, OXA_SINGLE_WRITE, &transfer);
    EXPECT_EQ(values[0], kUntouched);
    EXPECT_EQ(values[1], value);
    EXPECT_EQ(transfer.wordCount, 99);
    return code;
}

bool UnsettleLine(HostContext& context) {
    const HANDLE port =
        CreateFileA(context.port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        RecordFailure(__FILE__, __LINE__, "the host cannot open " + context.port + " to set it to 8N1");
        return false;
    }
    // Starting from the port's current settings means only parity changes; if GetCommState fails,
    // ok stays false and SetCommState is skipped.
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    bool ok = GetCommState(port, &dcb) != 0;
    dcb.Parity = NOPARITY;
    dcb.fParity = 0;
    ok = ok && SetCommState(port, &dcb) != 0;
    CloseHandle(port);
    if (!ok) RecordFailure(__FILE__, __LINE__, "the host cannot set " + context.port + " to 8N1");
    return ok;
}

void ExpectInPlc(std::int32_t db, std::int32_t word, std::uint16_t value) {
    // Append mode keeps the lines of every earlier call and scenario in the file.
    if (std::FILE* file = std::fopen("plc_expected.txt", "ab")) {
        std::fprintf(file, "DB%d.%d 0x%04X\n", static_cast<int>(db), static_cast<int>(word), value);
        std::fclose(file);
    } else {
        RecordFailure(__FILE__, __LINE__, "cannot append to plc_expected.txt");
    }
}

double MillisecondsSince(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace wine_host
