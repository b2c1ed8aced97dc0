// What the driver said during a call, as the gateway uses it: the retries
// it counts, the lines it logs at the configured level, and the cause of a
// refused address, learnt from the driver's lines as any host would.
#pragma once

#include <string>
#include <vector>

#include "gateway_state.h"
#include "oxak7/hostkit/hostkit.h"

namespace oxak7::gateway {

// Takes the lines of the station's last calls, adds the retries they report
// to `counters` and logs those at `logLevel` or above.
std::vector<hostkit::LogLine> TakeDriverLines(hostkit::Station& driver, const std::string& station, int logLevel,
                                              StationCounters& counters);

// Why a failed read or write of DB `db` was refused by the address rather
// than lost on the line: "DB 99 is not in the PLC", "DB10 word 9 lies past
// the end of the block (6 words)". Empty when the lines say neither.
std::string AddressRefusal(const std::vector<hostkit::LogLine>& lines, int db);

}  // namespace oxak7::gateway
