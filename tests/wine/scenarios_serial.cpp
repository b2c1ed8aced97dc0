// A station on a serial port under Wine: COM1 (context.port), which the run
// script maps onto the pseudo-terminal of the PLC simulator (oxak7-sim with
// its built-in image). Each group runs in a process of its own against a
// simulator of its own:
//   serial  the simulator injects no fault;
//   retry   the simulator runs with --fault silent:step=2,tx=1
//           --fault silent:step=5,tx=5 (see the retry scenarios).
//   soak    the simulator runs with seeded random faults (scenarios_soak.cpp).
// The scenarios of a group run in table order on one station; EndOxa ends
// the driver for the whole process, so it stays last.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "check_runner.h"
#include "host_context.h"
#include "scenarios.h"
#include "station.h"

namespace wine_host {
namespace {

// Data block 10 of the simulator's built-in image.
std::uint16_t Db10Word(std::int32_t word) {
    static const std::uint16_t first[8] = {0x1010, 0x1003, 0x0310, 0x1000, 0x0001, 0x0010, 0x1234, 0xFFFF};
    return word < 8 ? first[word] : static_cast<std::uint16_t>(0x1000 + word);
}

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string Where(std::int32_t db, std::int32_t word, std::int32_t bit) {
    return "DB" + std::to_string(db) + "." + std::to_string(word) + (bit < 0 ? "" : " bit " + std::to_string(bit));
}

void ExpectRead(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t expected) {
    const ReadResult read = SingleRead(context, db, word, bit);
    if (read.code == OXA_DONE) EXPECT_EQ(read.wordCount, 1);
    if (read.code != OXA_DONE || read.value != expected) {
        RecordFailure(__FILE__, __LINE__,
                      "SingleRead of " + Where(db, word, bit) + " returned " + std::to_string(read.code) + " with " +
                          Hex(read.value) + ", expected 0 with " + Hex(expected));
    }
}

void ColdStartOpensThePort(HostContext& context) {
    std::memset(context.workspace, 0xCC, sizeof context.workspace);
    TakeLog(context);
    EXPECT_EQ(ColdStart(context), OXA_DONE);
    const std::string log = TakeLog(context);
    const std::string commandLine = "[8] OXAK7> ColdStart() port " + context.port + " opened, file handle ";
    const unsigned handle = OpenedHandle(log, commandLine);
    EXPECT_TRUE(handle != 0);
    // Exactly the two lines: no initialization file for this station, and
    // the read time-out was set.
    const std::string expected = "[8] OXAK7> OpenCom() exited OK, file handle " + std::to_string(handle) + "\n" +
                                 commandLine + std::to_string(handle) + "\n";
    EXPECT_EQ(log, expected);
}

void SingleReadOfWholeWords(HostContext& context) {
    struct Case {
        std::int32_t db;
        std::int32_t word;
        std::uint16_t value;
    };
    const Case cases[] = {
        {10, 0, 0x1010},
        {10, 1, 0x1003},
        {10, 3, 0x1000},
        {10, 6, 0x1234},
        {10, 7, 0xFFFF},
        {10, 16, 0x1010},
        {10, 254, 0x10FE},
        {16, 0, 0x0002},   // DB16: block number, start address and length travel
                           // with doubled DLEs
        {20, 10, 0x200A},  // DB20 starts at 0xFFF8: word 10 lies at address 2
        {1, 0, 0x0000},
    };
    TakeLog(context);
    for (const Case& each : cases) ExpectRead(context, each.db, each.word, -1, each.value);
    EXPECT_EQ(TakeLog(context), std::string());  // every read at its first attempt
}

void SingleReadOfOneBit(HostContext& context) {
    struct Case {
        std::int32_t word;
        std::int32_t bit;
        std::uint16_t value;
    };
    // DB10: word 6 = 0x1234, word 7 = 0xFFFF, word 0 = 0x1010, word 4 = 0x0001.
    const Case cases[] = {{6, 4, 1}, {6, 0, 0},  {6, 2, 1}, {6, 15, 0}, {7, 15, 1}, {7, 0, 1},
                          {0, 4, 1}, {0, 12, 1}, {0, 3, 0}, {4, 0, 1},  {4, 1, 0}};
    TakeLog(context);
    for (const Case& each : cases) ExpectRead(context, 10, each.word, each.bit, each.value);
    EXPECT_EQ(TakeLog(context), std::string());
}

void BlockReadOfDleHeavyValues(HostContext& context) {
    struct Case {
        std::int32_t db;
        std::int32_t word;
        std::int32_t count;
        std::vector<std::uint16_t> values;  // empty: DB10's words from `word` on
    };
    const Case cases[] = {
        {10, 0, 8, {}},  // 1010 1003 0310 1000 0001 0010 1234 FFFF
        {10, 1, 3, {}},
        {10, 1, 255, {}},  // the largest block: 510 data bytes, many of them DLE
        {16, 0, 4, {0x0002, 0x0003, 0x0004, 0x0006}},
        {20, 6, 4, {0x2006, 0x2007, 0x2008, 0x2009}},  // across the top of memory
        {10, 5, 1, {0x0010}},
    };
    TakeLog(context);
    for (const Case& each : cases) {
        std::vector<std::uint16_t> expected = each.values;
        if (expected.empty()) {
            for (std::int32_t w = 0; w < each.count; ++w) expected.push_back(Db10Word(each.word + w));
        }
        std::vector<std::uint16_t> words;
        const std::int32_t code = BlockRead(context, each.db, each.word, each.count, words);
        const std::string what =
            "BlockRead of " + std::to_string(each.count) + " words from " + Where(each.db, each.word, -1);
        if (code != OXA_DONE) {
            RecordFailure(__FILE__, __LINE__, what + " returned " + std::to_string(code));
            continue;
        }
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (words[k] != expected[k]) {
                RecordFailure(
                    __FILE__, __LINE__,
                    what + ": slot " + std::to_string(k) + " is " + Hex(words[k]) + ", expected " + Hex(expected[k]));
                break;
            }
        }
    }
    EXPECT_EQ(TakeLog(context), std::string());
}

void SingleWriteOfWords(HostContext& context) {
    struct Case {
        std::int32_t word;
        std::uint16_t value;
    };
    // DB1 is all zeros in the built-in image; the values need doubled DLEs
    // and carry the other control bytes and XON/XOFF.
    const Case cases[] = {{2, 0x1010}, {3, 0x8421}, {4, 0x1110}, {5, 0x1302}, {63, 0x0310}, {3, 0x1003}};
    TakeLog(context);
    for (const Case& each : cases) {
        const std::int32_t code = SingleWrite(context, 1, each.word, -1, each.value);
        if (code != OXA_DONE) {
            RecordFailure(__FILE__, __LINE__,
                          "SingleWrite of " + Where(1, each.word, -1) + " returned " + std::to_string(code));
        }
        ExpectRead(context, 1, each.word, -1, each.value);
        ExpectInPlc(1, each.word, each.value);
    }
    // The neighbours stay as they were.
    ExpectRead(context, 1, 1, -1, 0x0000);
    ExpectRead(context, 1, 6, -1, 0x0000);
    ExpectRead(context, 1, 62, -1, 0x0000);
    ExpectInPlc(1, 1, 0x0000);
    ExpectInPlc(1, 6, 0x0000);
    EXPECT_EQ(TakeLog(context), std::string());  // a write that succeeds logs nothing
}

void SingleWriteOfBits(HostContext& context) {
    struct Case {
        std::int32_t word;
        std::int32_t bit;
        std::uint16_t flag;  // slot 1: non-zero sets, zero clears
        std::uint16_t after;
    };
    const Case cases[] = {
        {4, 4, 5, 0x0011},   // 0x0001: set bit 4
        {7, 15, 0, 0x7FFF},  // 0xFFFF: clear bit 15
        {6, 4, 1, 0x1234},   // already set: written unchanged
        {5, 4, 0, 0x0000},   // 0x0010: clear its only bit
        {3, 0, 0xFFFF, 0x1001},
    };
    TakeLog(context);
    for (const Case& each : cases) {
        const std::int32_t code = SingleWrite(context, 10, each.word, each.bit, each.flag);
        if (code != OXA_DONE) {
            RecordFailure(__FILE__, __LINE__,
                          "SingleWrite of " + Where(10, each.word, each.bit) + " returned " + std::to_string(code));
        }
        ExpectRead(context, 10, each.word, -1, each.after);
        ExpectInPlc(10, each.word, each.after);
    }
    EXPECT_EQ(TakeLog(context), std::string());
}

void CloseComThenReOpenCom(HostContext& context) {
    TakeLog(context);
    EXPECT_EQ(Command(context, OXA_CLOSE_COM, nullptr), OXA_DONE);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> CloseCom() exited 0\n"));

    // Closed: reads and writes answer 1 and leave the value buffer alone.
    const ReadResult read = SingleRead(context, 10, 6);
    EXPECT_EQ(read.code, OXA_NOT_DONE);
    EXPECT_EQ(read.value, kUntouched);
    std::vector<std::uint16_t> words;
    EXPECT_EQ(BlockRead(context, 10, 0, 4, words), OXA_NOT_DONE);
    EXPECT_EQ(SingleWrite(context, 1, 7, -1, 0x7777), OXA_NOT_DONE);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> Single Read() , ret val is 1\n"
                                            "[8] OXAK7> BlockRead(), ret val is 1\n"
                                            "[8] OXAK7> Single Write() , ret val is 1\n"));
    ExpectInPlc(1, 7, 0x0000);

    // Nothing left to close.
    EXPECT_EQ(Command(context, OXA_CLOSE_COM, nullptr), OXA_DONE);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> CloseCom() exited 0\n"));

    UnsettleLine(context);
    EXPECT_EQ(Command(context, OXA_REOPEN_COM, nullptr), OXA_DONE);
    const std::string log = TakeLog(context);
    const unsigned handle = OpenedHandle(log, "[8] OXAK7> OpenCom() exited OK, file handle ");
    EXPECT_TRUE(handle != 0);
    EXPECT_EQ(log, "[8] OXAK7> OpenCom() exited OK, file handle " + std::to_string(handle) +
                       "\n[8] OXAK7> ReOpenCom() exited 0\n");

    // Reopened with the configuration of ColdStart: the line works again.
    ExpectRead(context, 10, 6, -1, 0x1234);
    std::vector<std::uint16_t> block;
    EXPECT_EQ(BlockRead(context, 10, 0, 2, block), OXA_DONE);
    EXPECT_TRUE(block == std::vector<std::uint16_t>({0x1010, 0x1003}));
    EXPECT_EQ(TakeLog(context), std::string());
}

// Station 7's file, written as a Windows editor does (CRLF): one line that
// is not a key (reported), the key in lower case with a gap of 25 ms.
constexpr std::uint32_t kFileStation = 7;
constexpr unsigned kFileGapMs = 25;
constexpr char kInitFileName[] = "OXAK707.INT";
constexpr char kInitFileText[] = "; inter-frame gap of station 7\r\nifg = 25\r\n";

void ColdStartReadsTheInitializationFile(HostContext& context) {
    EXPECT_EQ(Command(context, OXA_CLOSE_COM, nullptr), OXA_DONE);
    if (std::FILE* file = std::fopen(kInitFileName, "wb")) {
        std::fputs(kInitFileText, file);
        std::fclose(file);
    } else {
        RecordFailure(__FILE__, __LINE__, "cannot write OXAK707.INT in the current folder");
        return;
    }
    UnsettleLine(context);
    TakeLog(context);
    EXPECT_EQ(ColdStart(context, kFileStation), OXA_DONE);
    const std::string log = TakeLog(context);
    const std::string commandLine = "[8] OXAK7> ColdStart() port " + context.port + " opened, file handle ";
    const unsigned handle = OpenedHandle(log, commandLine);
    EXPECT_TRUE(handle != 0);
    EXPECT_EQ(log, std::string("[32] OXAK7> ReadIntFile() illegal line 1 in 'OXAK707.INT'\n"
                               "[8] OXAK7> ReadInitFile() Inter Frame Gap = 25\n") +
                       "[8] OXAK7> OpenCom() exited OK, file handle " + std::to_string(handle) + "\n" + commandLine +
                       std::to_string(handle) + "\n");
    DeleteFileA(kInitFileName);

    // The gap holds before every frame the station sends: a single read sends
    // twenty (ten for the block lookup, ten for the memory read).
    const auto start = std::chrono::steady_clock::now();
    ExpectRead(context, 10, 6, -1, 0x1234);
    const double elapsed = MillisecondsSince(start);
    std::printf("    a single read with a gap of %u ms took %.0f ms\n", kFileGapMs, elapsed);
    EXPECT_TRUE(elapsed >= 18.0 * kFileGapMs);
    EXPECT_EQ(TakeLog(context), std::string());
}

// The last scenario of every group: EndOxa closes the port and ends the
// driver; from then on every request answers 0 and does nothing.
void EndOxaEndsTheDriver(HostContext& context) {
    TakeLog(context);
    EXPECT_EQ(Command(context, OXA_END_OXA, nullptr), OXA_DONE);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> CloseCom() exited 0\n[8] OXAK7> EndOxa() exited, 0\n"));

    unsigned char workspaceBefore[sizeof context.workspace];
    std::memcpy(workspaceBefore, context.workspace, sizeof workspaceBefore);

    DriverInfo info;
    std::memset(&info, 0xEE, sizeof info);
    const DriverInfo infoBefore = info;
    EXPECT_EQ(Command(context, OXA_GET_OXA_INFO, &info), OXA_DONE);
    EXPECT_TRUE(std::memcmp(&info, &infoBefore, sizeof info) == 0);

    StartParams start{};
    std::strncpy(start.portName, context.port.c_str(), sizeof start.portName - 1);
    start.openFlag = 1;
    start.readTimeout = kReadTimeout;
    start.line = kLine;
    EXPECT_EQ(Command(context, OXA_COLD_START, &start), OXA_DONE);

    const ReadResult read = SingleRead(context, 10, 6);
    EXPECT_EQ(read.code, OXA_DONE);
    EXPECT_EQ(read.value, kUntouched);
    EXPECT_EQ(read.wordCount, 99);
    EXPECT_EQ(SingleWrite(context, 10, 200, -1, 0x0808), OXA_DONE);
    ExpectInPlc(10, 200, 0x10C8);

    // Every other code, with a parameter block that must stay as it is.
    unsigned char params[64];
    std::memset(params, 0x5A, sizeof params);
    const std::uint32_t codes[] = {0,
                                   OXA_WARM_START,
                                   OXA_SINGLE_ADDRESS_PARSER,
                                   OXA_BLOCK_ADDRESS_PARSER,
                                   8,
                                   9,
                                   OXA_BLOCK_WRITE,
                                   OXA_END_OXA,
                                   OXA_CLOSE_COM,
                                   OXA_REOPEN_COM,
                                   OXA_CHANGE_OXA_PARAMS,
                                   16,
                                   17,
                                   0xFFFFFFFFu};
    for (const std::uint32_t code : codes) {
        const std::int32_t result = Command(context, code, params);
        if (result != OXA_DONE) {
            RecordFailure(__FILE__, __LINE__,
                          "command " + std::to_string(code) + " returned " + std::to_string(result) + " after EndOxa");
        }
    }
    for (const unsigned char byte : params) {
        if (byte != 0x5A) {
            RecordFailure(__FILE__, __LINE__, "a request after EndOxa changed its parameters");
            break;
        }
    }
    EXPECT_TRUE(std::memcmp(context.workspace, workspaceBefore, sizeof workspaceBefore) == 0);
    EXPECT_EQ(TakeLog(context), std::string());
}

// Transaction 1 (the first block lookup) gets no STX after its function
// code: attempt 1 fails when the read time-out ends, attempt 2 succeeds.
void ReadSucceedsAtTheSecondAttempt(HostContext& context) {
    TakeLog(context);
    const auto start = std::chrono::steady_clock::now();
    ExpectRead(context, 10, 6, -1, 0x1234);
    const double elapsed = MillisecondsSince(start);
    std::printf("    the read with one lost reply took %.0f ms (read time-out %d ms)\n", elapsed, kReadTimeout * 10);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> ReadDBAddr() Receive() error #2 (r=1)\n"
                                            "[8] OXAK7> DoRead(), # of retries : 1\n"));
    EXPECT_TRUE(elapsed >= kReadTimeout * 10 * 0.8);
    // No break (550 ms) before the second attempt. Under an emulator the
    // exchange itself takes about as long as the break, so the bound cannot
    // tell them apart there; the log above still shows one retry.
    if (!SkipRealTimeBoundUnderEmulator("no break before the second attempt (the read within 850 ms)")) {
        EXPECT_TRUE(elapsed < 550.0 + kReadTimeout * 10);
    }
}

// Transaction 5 (the memory write after the block lookup of transaction 4)
// loses its last acknowledgement, after the simulator has taken the word:
// attempt 2 writes it again. A write logs no retries line.
void WriteIsRepeatedWhenItsAcknowledgementIsLost(HostContext& context) {
    TakeLog(context);
    EXPECT_EQ(SingleWrite(context, 1, 10, -1, 0x1003), OXA_DONE);
    ExpectInPlc(1, 10, 0x1003);
    EXPECT_EQ(TakeLog(context), std::string("[8] OXAK7> DoWrite() Receive() error #5 (r=1)\n"));
    ExpectRead(context, 1, 10, -1, 0x1003);
    EXPECT_EQ(TakeLog(context), std::string());
}

}  // namespace

std::vector<Scenario> SerialScenarios() {
    return {
        {"serial", "ColdStart opens the station's port", ColdStartOpensThePort},
        {"serial", "SingleRead of a whole word", SingleReadOfWholeWords},
        {"serial", "SingleRead of one bit", SingleReadOfOneBit},
        {"serial", "BlockRead of DLE-heavy values", BlockReadOfDleHeavyValues},
        {"serial", "SingleWrite of a word, read back (and in the simulator's dump)", SingleWriteOfWords},
        {"serial", "SingleWrite of a bit, read back (and in the simulator's dump)", SingleWriteOfBits},
        {"serial", "CloseCom, then ReOpenCom", CloseComThenReOpenCom},
        {"serial", "ColdStart reads the initialization file from the current folder",
         ColdStartReadsTheInitializationFile},
        {"serial", "EndOxa, then every request answers 0 without effect", EndOxaEndsTheDriver},
    };
}

std::vector<Scenario> RetryScenarios() {
    return {
        {"retry", "ColdStart opens the station's port", ColdStartOpensThePort},
        {"retry", "a read that succeeds on a later attempt after an injected fault", ReadSucceedsAtTheSecondAttempt},
        {"retry", "a write whose acknowledgement is lost is written again",
         WriteIsRepeatedWhenItsAcknowledgementIsLost},
        {"retry", "EndOxa, then every request answers 0 without effect", EndOxaEndsTheDriver},
    };
}

std::vector<Scenario> SoakScenarios() {
    return {
        {"soak", "ColdStart opens the station's port", ColdStartOpensThePort},
        {"soak", "reads return what the host wrote, through injected faults", SoakReadsReturnWhatWasWritten},
        {"soak", "EndOxa, then every request answers 0 without effect", EndOxaEndsTheDriver},
    };
}

}  // namespace wine_host
