// The birth and death sequence number (bdSeq) of the edge node's sessions,
// kept in a file so that it goes on growing across restarts.
#pragma once

#include <cstdint>
#include <string>

namespace oxak7::gateway::sparkplug {

// The number for the next session, from `file` (0 when there is none yet);
// the file then holds the one after it, written to a temporary file and
// renamed over the old one, so that a crash leaves the old or the new value.
// False with `error` when the file cannot be read or written.
bool TakeNextBdSeq(const std::string& file, std::uint64_t& value, std::string& error);

// The counter file in the folder of the gateway's state.
std::string BdSeqFileIn(const std::string& stateDir);

}  // namespace oxak7::gateway::sparkplug
