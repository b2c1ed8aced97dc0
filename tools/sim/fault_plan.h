// Injected faults: what a rule does to a reply of the PLC, and the plan that
// decides, transaction by transaction, which rule fires at which reply.
#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace oxak7::sim {

// The PLC's replies in a dialogue, numbered in the order they go out.
// Reads (0x1A, 0x04): 1 DLE ACK, 2 STX, 3 SYN DLE ETX, 4 DLE ACK STX,
// 5 data part + DLE ETX, 6 STX, 7 DC2 DLE ETX. Writes (0x03): 1 to 4 alike,
// 5 DC2 DLE ETX.
inline constexpr int kDataReplyStep = 5;

enum class FaultKind {
  Silent,      // send nothing; the dialogue is dropped
  WrongBytes,  // NAK (0x15) in place of the first byte that is not DLE; in a data part its first byte 0x01
  ShortReply,  // the reply's last byte is held back; the dialogue is dropped
  Delay,       // the reply goes out `delayMs` late; the dialogue goes on
  CorruptDle,  // data part only: a doubled DLE goes out as DLE 0x00 (or, without one, the first byte as DLE)
  OtherBlock,  // 0x1A data part only: the block number in the header is one higher
  // 0x03 only, at reply 4: the write is not applied, and DLE NAK STX goes out
  // in place of DLE ACK STX; the dialogue is dropped. With `word`, only a
  // write that covers that memory word, so it hits every attempt of one
  // write and no other write.
  RefuseWrite,
};
// "silent", "wrong", "short", "delay", "corrupt-dle", "other-block", "refuse-write".
FaultKind ParseFaultKind(const std::string& text);  // throws std::invalid_argument
std::string FaultKindName(FaultKind kind);

// When a fault fires. Transactions are numbered from 1 in the order their
// STX arrived. A rule is selected for a transaction when any of its three
// selectors matches; it then fires at reply `step` (1 to 7) of that
// transaction if the function matches.
struct FaultRule {
  FaultKind kind = FaultKind::Silent;
  int step = kDataReplyStep;
  std::uint64_t transaction = 0;         // exactly this transaction; 0 = none
  std::uint64_t every = 0;               // every Nth transaction (N, 2N, ...); 0 = none
  double probability = 0.0;              // drawn once per transaction from the seeded generator
  std::optional<std::uint8_t> function;  // 0x1A, 0x04 or 0x03; none = any
  unsigned delayMs = 1000;               // for Delay
  // RefuseWrite only: the memory word (block start + data word) a write must
  // cover; such a rule needs no tx, every or p.
  std::optional<std::uint16_t> word;
};
// "KIND[:key=value,...]" with keys step, tx, every, p, fn, ms, word, e.g.
// "silent:step=2,tx=3", "wrong:every=4", "delay:ms=800,fn=0x04", "short:p=0.1",
// "refuse-write:word=0xFFF9".
FaultRule ParseFaultRule(const std::string& text);  // throws std::invalid_argument

// The rules in force and the numbering of transactions they refer to.
class FaultPlan {
 public:
  explicit FaultPlan(std::vector<FaultRule> rules = {}, std::uint64_t seed = 1) { Reset(std::move(rules), seed); }

  // New rules; the generator restarts from `seed` and the numbering from the next STX.
  void Reset(std::vector<FaultRule> rules, std::uint64_t seed);
  // A dialogue began: numbers it and selects the rules that apply to it.
  void BeginTransaction();
  // The rule that fires at reply `step` of the current transaction of
  // `function` (unknown before the function code has arrived, at step 1),
  // if any; `dataPart` tells whether the reply is a data part.
  std::optional<FaultRule> At(int step, std::optional<std::uint8_t> function, bool dataPart) const;
  // The RefuseWrite rule that refuses the current transaction, a write of
  // `count` words from memory word `address` on, if any.
  std::optional<FaultRule> RefusedWrite(std::uint16_t address, std::size_t count) const;

 private:
  std::vector<FaultRule> rules_;
  std::vector<bool> selected_;
  std::mt19937_64 generator_;
  std::uint64_t transaction_ = 0;
};

}  // namespace oxak7::sim
