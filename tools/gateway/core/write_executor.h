// Carries one write to the PLC: the checks every output's writes go through
// (gate known and writable, value of the gate's grammar within its limits,
// port open), then the write and the PLC's read-back.
//
// A KG value is two words and two transactions: the executor reads both
// words first, writes the high word, then the low one, and reads both back.
// Between the two writes the PLC holds a mixed value for one transaction's
// time (a few tens of milliseconds at 9600 baud); a failure after the first
// word is answered with exactly what the PLC now holds. A bit write is done
// by the driver as a write of the whole word that holds it.
#pragma once

#include "config.h"
#include "poller.h"
#include "write_order.h"

namespace oxak7::gateway {

WriteOutcome ExecuteWrite(const StationConfig& station, Poller& poller, const WriteOrder& order);

// Why the station's line takes no write now (the port released, closed, or
// the PLC silent since its last exchange); empty when it does. Every kind of
// write (a gate's, DB words') asks this before its first transaction.
std::string LineRefusal(Poller& poller);

}  // namespace oxak7::gateway
