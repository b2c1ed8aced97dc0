/*
 * Turns parsed gate requests into reads the driver has checked, then runs those reads.
 * ParseRequests stops at the first text it refuses. CheckRequests then either reports that refusal
 * or runs CheckRequest on each request, and CheckRequest fills a CheckedRequest with one
 * DriverRead per gate the driver accepted. ReadRequest walks those reads in order, times each one
 * and appends its words, and it stops at the first failure with a message. Refuse prints a refusal
 * and hands back its exit code.
 */
#include "gate_access.h"

#include <chrono>

#include "exit_codes.h"
#include "poll_statistics.h"
#include "station.h"

namespace oxak7::cli {

// When askDriver is set, the driver's single check is run on the text only so that the driver logs
// its view and Reason can append it. The gate it fills and the check's result are both thrown
// away.
int Refuse(DriverSession& driver, const InputRefusal& refusal, const std::string& text) {
  std::string message = refusal.message;
  if (refusal.askDriver) {
    Gate ignored;
    driver.CheckSingle(text, ignored);
    message += driver.Reason();
  }
  Complain(message);
  return refusal.exitCode;
}

int Refuse(const InputRefusal& refusal) {
  Complain(refusal.message);
  return refusal.exitCode;
}

int CheckRequest(DriverSession& driver, const GateRequest& request, CheckedRequest& checked) {
  // Resets the output first, so that a refused request leaves no reads from an earlier use of
  // `checked`.
  checked = CheckedRequest{request, {}};
  const s5data::Address& address = request.address;
  // A bit counts as one word by WordsOf, so it takes this single path unless it came from --block.
  const bool single = WordsOf(request) == 1 && !request.driverBlock;
  if (single) {
    Gate gate;
    const std::string text = s5data::DriverText(address);
    if (driver.CheckSingle(text, gate) != OXA_DONE) {
      Complain("address '" + request.typed + "' refused" + driver.Reason());
      return kExitAddressRefused;
    }
    checked.reads.push_back(DriverRead{gate, 0});
    return kExitDone;
  }
  // A plain range drops the bit (-1) and carries its word count. A --block request keeps its bit,
  // so that the driver's block check sees the address as typed.
  const s5data::Address words{address.db, address.word, request.driverBlock ? address.bit : -1, WordsOf(request)};
  const auto parts = request.driverBlock ? std::vector<s5data::Address>{words} : s5data::SplitIntoBlockReads(words);
  for (const auto& part : parts) {
    Gate gate;
    // The first refused part ends the check with exit 3. Reads of the parts before it stay in
    // `checked`.
    if (driver.CheckBlock(s5data::DriverText(part), part.count, gate) != OXA_DONE) {
      Complain("address '" + request.typed + "' (" + std::to_string(part.count) + " words from word " +
               std::to_string(part.word) + ") refused" + driver.Reason());
      return kExitAddressRefused;
    }
    checked.reads.push_back(DriverRead{gate, part.count});
  }
  return kExitDone;
}

// Stops at the first text that fails to parse. The requests parsed before it are kept, but the
// refusal decides the outcome.
ParsedRequests ParseRequests(const std::vector<std::string>& texts, s5data::Format format) {
  ParsedRequests parsed;
  for (const auto& text : texts) {
    GateRequest request;
    if (auto refusal = ParseGateRequest(text, format, request)) {
      parsed.refusal = std::move(refusal);
      parsed.refusedText = text;
      return parsed;
    }
    parsed.requests.push_back(std::move(request));
  }
  return parsed;
}

int CheckRequests(DriverSession& driver, const ParsedRequests& parsed, std::vector<CheckedRequest>& checked) {
  checked.clear();
  // A parse refusal is reported before any driver check, with the refused text so the driver can
  // be asked about it.
  if (parsed.refusal) return Refuse(driver, *parsed.refusal, parsed.refusedText);
  for (const auto& request : parsed.requests) {
    CheckedRequest one;
    // Stops at the first refused request, so `checked` then holds only the requests accepted
    // before it.
    if (const int code = CheckRequest(driver, request, one); code != kExitDone) return code;
    checked.push_back(std::move(one));
  }
  return kExitDone;
}

RequestRead ReadRequest(DriverSession& driver, const CheckedRequest& checked) {
  RequestRead result;
  for (const auto& read : checked.reads) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint16_t> words;
    bool good = false;
    // Zero words marks a single read, which yields exactly one word; a block read fills `words`
    // itself.
    if (read.words == 0) {
      std::uint16_t value = 0;
      good = driver.ReadSingle(read.gate, value) == OXA_DONE;
      words.push_back(value);
    } else {
      good = driver.ReadBlock(read.gate, read.words, words) == OXA_DONE;
    }
    // The time covers the driver call alone, including whatever retries it made.
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    // Retries are counted from what the driver logged during this call. The gate is shown with a
    // count of 1 for a single read.
    RequestRead::Part part{good, RetriesLogged(driver.LastLines()), took.count(),
                           s5data::FriendlyText(s5data::Address{read.gate.dbNumber, read.gate.wordAddress,
                                                                read.gate.bitNumber, read.words > 1 ? read.words : 1})};
    result.parts.push_back(part);
    // On failure the words gathered so far are dropped, so a request yields all of its words or
    // none. The failed part stays last in `parts`.
    if (!good) {
      result.failure = BlockMissing(driver.LastLines())
                           ? "DB " + std::to_string(read.gate.dbNumber) + " is not in the PLC" + driver.Reason()
                           : "read of " + part.gate + " failed" + driver.Reason();
      result.words.clear();
      return result;
    }
    result.words.insert(result.words.end(), words.begin(), words.end());
  }
  // Set only after every read succeeded. A request with no reads also comes out good, with no
  // words.
  result.good = true;
  return result;
}

}  // namespace oxak7::cli
