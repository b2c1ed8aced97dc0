// The PLC's side of the programming port's dialogue as a pure state machine:
// the master's bytes go in one at a time, the PLC's replies come out, with
// the image read and written and any planned fault applied. It owns no
// descriptor and reads no clock; the server puts its replies on the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fault_plan.h"
#include "plc_image.h"

namespace oxak7::sim {

using Bytes = std::vector<std::uint8_t>;

// One thing the PLC does, in the order it does them: a line for the frame
// trace, and, when `reply` is set, a reply to put on the line (which a
// fault may have shortened to nothing).
struct PlcAction {
  std::string trace;
  bool reply = false;
  Bytes line;            // the reply's bytes as they go on the line
  unsigned delayMs = 0;  // extra pause before the reply (a delay fault)
};
using PlcActions = std::vector<PlcAction>;

struct DialogueCounters {
  std::uint64_t transactionsStarted = 0;    // dialogues begun by an STX
  std::uint64_t transactionsCompleted = 0;  // served to the master's last DLE ACK
  std::uint64_t blockLookups = 0;           // completed 0x1A dialogues
  std::uint64_t memoryReads = 0;            // completed 0x04 dialogues
  std::uint64_t memoryWrites = 0;           // completed 0x03 dialogues
  std::uint64_t writesCommitted = 0;        // writes applied to memory (on the master's DLE EOT)
  std::uint64_t faultsInjected = 0;
  std::uint64_t dialoguesDropped = 0;  // after unexpected input, a fault or a silent master
  std::uint64_t garbageBytes = 0;      // bytes drained while waiting for STX
  std::uint64_t unknownBlocks = 0;     // 0x1A for a block the image does not hold
};

class PlcDialogue {
 public:
  static constexpr std::uint8_t kFunctionBlockAddress = 0x1A;
  static constexpr std::uint8_t kFunctionReadMemory = 0x04;
  static constexpr std::uint8_t kFunctionWriteMemory = 0x03;
  static constexpr std::size_t kMaxPayload = 64;

  explicit PlcDialogue(PlcImage image = DefaultImage(), FaultPlan faults = FaultPlan());

  // One byte of the master.
  PlcActions Receive(std::uint8_t byte);
  // The master has been silent too long: the dialogue is dropped.
  PlcActions Expire(const std::string& why);
  // The line fell quiet: bytes drained while waiting for STX are reported.
  PlcActions FlushGarbage();

  // Between an STX and the master's last acknowledgement.
  bool InDialogue() const { return phase_ != Phase::Idle; }
  bool HoldsGarbage() const { return !garbage_.empty(); }

  PlcImage& Image() { return image_; }
  const PlcImage& Image() const { return image_; }
  FaultPlan& Faults() { return faults_; }
  const DialogueCounters& Counters() const { return counters_; }
  void ResetCounters() { counters_ = DialogueCounters{}; }

 private:
  // Phases of the PLC's side; each names what the PLC waits for next.
  enum class Phase {
    Idle,              // STX
    Function,          // the function code
    AckBeforeSyn,      // DLE ACK, answered with SYN DLE ETX
    AckBeforePayload,  // DLE ACK, then the request payload
    Payload,           // payload bytes up to DLE EOT
    AckBeforeData,     // DLE ACK, answered with the data part (reads) or DC2 DLE ETX (writes)
    AckBeforeStx,      // DLE ACK, answered with STX
    AckBeforeDc2,      // DLE ACK, answered with DC2 DLE ETX
    FinalAck,          // DLE ACK that closes the dialogue
  };
  static const char* Awaited(Phase phase);

  void StartDialogue(PlcActions& out);
  void Unexpected(std::uint8_t byte, PlcActions& out);
  void Drop(const std::string& why, PlcActions& out);
  void Flush(PlcActions& out);
  void Request(PlcActions& out);
  void Acknowledged(PlcActions& out);
  void PayloadByte(std::uint8_t byte, PlcActions& out);
  void Complete(PlcActions& out);
  Bytes BlockAddressData(std::string& what);
  Bytes MemoryData(std::string& what) const;
  // Reply `step`: `data` is a data part (doubled on the line and closed with
  // DLE ETX) when `dataPart`, else control bytes as they are. False when a
  // fault ended the dialogue.
  bool Reply(int step, Bytes data, bool dataPart, const std::string& what, PlcActions& out);

  PlcImage image_;
  FaultPlan faults_;
  DialogueCounters counters_;
  Phase phase_ = Phase::Idle;
  bool dlePending_ = false;  // a DLE of DLE ACK seen, or of a pair in the payload
  std::uint8_t function_ = 0;
  Bytes payload_;
  Bytes payloadLine_;
  Bytes garbage_;
};

}  // namespace oxak7::sim
