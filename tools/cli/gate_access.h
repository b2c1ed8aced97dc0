// A user's request as the driver reads it: the driver's address check on
// the driver text of each part, then single reads (a word or a bit) or
// block reads (a range, a two-word value), and what each read cost.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver_session.h"
#include "gate_request.h"

namespace oxak7::cli {

struct DriverRead {
  Gate gate;      // as the driver's address check gave it
  int words = 0;  // 0: a single read (word or bit); else a block read of that many words
};

struct CheckedRequest {
  GateRequest request;
  std::vector<DriverRead> reads;
};

// Tells why the text was refused and, for a driver text whose numbers are
// out of range, the driver's own line beside it. Returns the exit code.
int Refuse(DriverSession& driver, const InputRefusal& refusal, const std::string& text);
// Tells why, without the driver; returns the exit code.
int Refuse(const InputRefusal& refusal);

// Every text parsed, or the first refusal (with the text refused).
struct ParsedRequests {
  std::vector<GateRequest> requests;
  std::optional<InputRefusal> refusal;
  std::string refusedText;
};
ParsedRequests ParseRequests(const std::vector<std::string>& texts, s5data::Format format);

// Refuses what parsing refused, else runs the driver's checks of every
// request; returns the exit code (kExitDone when all were accepted).
int CheckRequests(DriverSession& driver, const ParsedRequests& parsed, std::vector<CheckedRequest>& checked);
// The driver's checks of a parsed request; kExitDone or kExitAddressRefused
// after telling why.
int CheckRequest(DriverSession& driver, const GateRequest& request, CheckedRequest& checked);

struct RequestRead {
  bool good = false;
  std::vector<std::uint16_t> words;  // all of the request's words when good
  struct Part {
    bool good = false;
    unsigned retries = 0;
    double ms = 0.0;
    std::string gate;  // "DB10.DW6"
  };
  std::vector<Part> parts;  // one per driver read, up to the first that failed
  std::string failure;      // what to tell when not good
};

RequestRead ReadRequest(DriverSession& driver, const CheckedRequest& checked);

}  // namespace oxak7::cli
