// A station as a host drives it: OxaMain requests on the context's workspace
// with the records filled as a host fills them, and the checks that every
// station scenario makes on the answers and on the log.
#ifndef OXAK7_TESTS_WINE_STATION_H
#define OXAK7_TESTS_WINE_STATION_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "host_context.h"

namespace wine_host {

// The station of the serial scenarios (no initialization file is written
// for it) and its line: 9600 baud, 8 data bits, 1 stop bit, even parity,
// a read time-out of 300 ms (units of 10 ms).
constexpr std::uint32_t kStation = 3;
constexpr std::int32_t kReadTimeout = 30;
constexpr LineSettings kLine = oxak7::hostkit::k9600_8E1;

// What the slots of a value buffer hold before a call: a value that no
// scenario reads or writes, so a slot the driver must not touch shows it.
constexpr std::uint16_t kUntouched = 0xA55A;

std::int32_t Command(HostContext& context, std::uint32_t command, void* params, std::uint32_t station = kStation);

// ColdStart with the port of --port and the line above; opens the port.
std::int32_t ColdStart(HostContext& context, std::uint32_t station = kStation);

// The file handle that "OXAK7> OpenCom() exited OK, file handle %u" and the
// command's own line report, both present and equal; 0 when they are not.
unsigned OpenedHandle(const std::string& log, const std::string& commandLine);

struct ReadResult {
    std::int32_t code;
    std::uint16_t value;     // slot 1
    std::int32_t wordCount;  // 99 before the call; a read sets it to 1
};
// SingleRead of a whole word (bit -1) or one bit; checks that slot 0 stays
// untouched.
ReadResult SingleRead(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t bit = -1);

// BlockRead of count words; checks that the slot behind them stays untouched.
// The words are returned only when the code is 0.
std::int32_t BlockRead(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t count,
                       std::vector<std::uint16_t>& words);

// SingleWrite of a whole word (bit -1) or of one bit (value non-zero sets it);
// checks that neither slot of the value buffer changed.
std::int32_t SingleWrite(HostContext& context, std::int32_t db, std::int32_t word, std::int32_t bit,
                         std::uint16_t value);

// Sets COM1's line to 8N1 through a handle of the host's own, between a
// close of the station's port and its next opening. A pseudo-terminal keeps
// the line settings of the last opening but cannot carry parity: the kernel
// refuses (EINVAL) a tcsetattr whose only change is parity, which Wine's
// SetCommState reports as ERROR_INVALID_PARAMETER. Reopening with the same
// 8E1 line would therefore fail under Wine although every setting is
// sound; after 8N1 the station's opening changes the input parity check as
// well and succeeds, as on a real port.
bool UnsettleLine(HostContext& context);

// Appends "DB<db>.<word> 0x<value>" to plc_expected.txt in the current
// folder: what the host expects in the simulator's memory when it ends. The
// run script compares the simulator's image dump with it (a later line for
// the same word wins).
void ExpectInPlc(std::int32_t db, std::int32_t word, std::uint16_t value);

double MillisecondsSince(const std::chrono::steady_clock::time_point& start);

}  // namespace wine_host

#endif
