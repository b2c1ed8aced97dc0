// Carries a write of DB words (not a gate) to the PLC with the checks of
// every write: the words lie in a writable word range of the station, the
// port is open and the line answers. The executor reads the words first,
// writes them one transaction a word, and reads them back; the outcome says
// of each word whether the PLC holds the value asked for, so a write that
// stops part way tells exactly which words were written.
#pragma once

#include "config.h"
#include "poller.h"
#include "write_order.h"

namespace oxak7::gateway {

// "DB10.DW3-5" of words `count` words from `word`.
std::string WordsText(int db, int word, int count);

WriteOutcome ExecuteWordWrite(const StationConfig& station, Poller& poller, const WriteOrder& order);

// "DB10.DW3-4 written, DB10.DW5 not": the words the outcome shows taken and not.
std::string DescribeWordsTaken(const WordsToWrite& request, const WriteOutcome& outcome);

}  // namespace oxak7::gateway
