// The PLC's side of the three functions, byte by byte.
#include "plc_dialogue.h"

#include <algorithm>
#include <cstdio>

namespace oxak7::sim {

namespace {

// The line's control bytes as the PLC sees them.
constexpr std::uint8_t kStx = 0x02;
// kDle escapes the other control bytes. Inside a data part each DLE goes on the line twice
// (Doubled), and a DLE DLE pair in the payload is read back as one byte. A lone DLE followed by
// ETX, EOT or ACK therefore marks a control sequence.
constexpr std::uint8_t kEtx = 0x03;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kDle = 0x10;
constexpr std::uint8_t kDc2 = 0x12;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kSyn = 0x16;

// Produces uppercase two-digit hex with one space between bytes and none before the first, so an
// empty input gives an empty string. `part` holds " XX" plus its terminator.
std::string HexBytes(const Bytes& bytes) {
  std::string text;
  char part[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(part, sizeof part, i ? " %02X" : "%02X", bytes[i]);
    text += part;
  }
  return text;
}

// Request takes the first four characters of this text as the short form of the code, e.g. "0x1A".
// Known codes therefore have to keep their "0xNN" prefix.
std::string FunctionName(std::uint8_t function) {
  switch (function) {
    case PlcDialogue::kFunctionBlockAddress: return "0x1A (block address)";
    case PlcDialogue::kFunctionReadMemory: return "0x04 (read memory)";
    case PlcDialogue::kFunctionWriteMemory: return "0x03 (write memory)";
    default: {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", function);
      return text;
    }
  }
}

// Example: {01 10 02} becomes {01 10 10 02}. The DLE ETX that closes a data part is added after
// this call, so it is never doubled.
Bytes Doubled(const Bytes& data) {
  Bytes line;
  for (auto byte : data) {
    line.push_back(byte);
    if (byte == kDle) line.push_back(kDle);
  }
  return line;
}

// A trace-only action: no reply bytes and no delay.
void Note(PlcActions& out, std::string text) { out.push_back(PlcAction{std::move(text), false, {}, 0}); }

}  // namespace

PlcDialogue::PlcDialogue(PlcImage image, FaultPlan faults) : image_(std::move(image)), faults_(std::move(faults)) {}

const char* PlcDialogue::Awaited(Phase phase) {
  switch (phase) {
    case Phase::Idle: return "STX";
    case Phase::Function: return "a function code";
    case Phase::Payload: return "payload or DLE EOT";
    default: return "DLE ACK";
  }
}

// Handles one byte at a time and returns, in order, the actions that byte caused. While idle, any
// byte other than STX is kept as garbage until the next STX or FlushGarbage reports it.
PlcActions PlcDialogue::Receive(std::uint8_t byte) {
  PlcActions out;
  switch (phase_) {
    case Phase::Idle:
      if (byte == kStx) {
        StartDialogue(out);
      } else {
        garbage_.push_back(byte);
      }
      return out;
    case Phase::Function:
      // An unknown function code drops the dialogue. If that byte is STX, Unexpected opens a new
      // dialogue straight away.
      if (byte != kFunctionBlockAddress && byte != kFunctionReadMemory && byte != kFunctionWriteMemory) {
        Unexpected(byte, out);
        return out;
      }
      function_ = byte;
      Note(out, "-> function " + FunctionName(byte));
      // The phase is set before Reply. A fault inside Reply may Drop to Idle, and setting the
      // phase afterwards would undo that drop. StartDialogue, Request and Acknowledged keep the
      // same order.
      phase_ = Phase::AckBeforeSyn;
      dlePending_ = false;
      Reply(2, {kStx}, false, "STX", out);
      return out;
    case Phase::Payload: PayloadByte(byte, out); return out;
    default: break;
  }
  // Every other phase waits for DLE ACK.
  if (!dlePending_ && byte == kDle) {
    dlePending_ = true;
  } else if (dlePending_ && byte == kAck) {
    dlePending_ = false;
    Note(out, "-> DLE ACK");
    Acknowledged(out);
  } else {
    dlePending_ = false;
    Unexpected(byte, out);
  }
  return out;
}

// Does nothing while idle, so silence between dialogues is never counted as a drop.
PlcActions PlcDialogue::Expire(const std::string& why) {
  PlcActions out;
  if (InDialogue()) Drop(why, out);
  return out;
}

PlcActions PlcDialogue::FlushGarbage() {
  PlcActions out;
  Flush(out);
  return out;
}

void PlcDialogue::Flush(PlcActions& out) {
  if (garbage_.empty()) return;
  Note(out, "-> " + HexBytes(garbage_) + " (drained while waiting for STX)");
  counters_.garbageBytes += garbage_.size();
  garbage_.clear();
}

// Resets only the phase. function_, payload_ and dlePending_ keep their values until StartDialogue
// or Acknowledged sets them again.
void PlcDialogue::Drop(const std::string& why, PlcActions& out) {
  Note(out, "!! dialogue dropped: " + why + "; waiting for STX");
  phase_ = Phase::Idle;
  ++counters_.dialoguesDropped;
}

// Drained garbage is reported before the STX so the trace keeps the line's order. The fault plan
// is told that a transaction begins before any reply of it is looked up.
void PlcDialogue::StartDialogue(PlcActions& out) {
  Flush(out);
  Note(out, "-> STX");
  ++counters_.transactionsStarted;
  faults_.BeginTransaction();
  phase_ = Phase::Function;
  dlePending_ = false;
  Reply(1, {kDle, kAck}, false, "DLE ACK", out);
}

void PlcDialogue::Unexpected(std::uint8_t byte, PlcActions& out) {
  char text[96];
  std::snprintf(text, sizeof text, "%02X unexpected while waiting for %s", byte, Awaited(phase_));
  Drop(text, out);
  // If the stray byte was STX it may be the master's retry, so the drop is followed at once by a
  // new dialogue.
  if (byte == kStx) StartDialogue(out);
}

// The steps are: 1 is DLE ACK after STX, 2 is STX after the function code, 3 is SYN DLE ETX, 4 is
// DLE ACK STX after the payload, 5 is the data part (reads) or DC2 DLE ETX (writes), 6 is STX and
// 7 is DC2 DLE ETX. Step 1 comes before any function code is read, so no function is given to the
// plan.
bool PlcDialogue::Reply(int step, Bytes data, bool dataPart, const std::string& what, PlcActions& out) {
  const std::optional<FaultRule> fault =
      faults_.At(step, step == 1 ? std::nullopt : std::optional<std::uint8_t>(function_), dataPart);
  if (fault) ++counters_.faultsInjected;
  // Delay is only a placeholder when there is no fault. Every branch below also tests `fault`.
  const FaultKind kind = fault ? fault->kind : FaultKind::Delay;
  std::string note;
  // In a block address data part, data[6] is the block number, so the master is shown the next
  // block. For example DB10 becomes 11, and 255 wraps to 0.
  if (fault && kind == FaultKind::OtherBlock) {
    ++data[6];
    note = " [fault other-block: block number " + std::to_string(data[6]) + "]";
  }
  // Both data builders leave byte 0 at zero, so a data part gets 0x01 there. For control replies,
  // the first byte that is not DLE becomes NAK: DLE ACK becomes DLE NAK, and STX becomes NAK.
  if (fault && kind == FaultKind::WrongBytes) {
    if (dataPart) {
      data[0] = 0x01;
    } else {
      for (auto& byte : data) {
        if (byte != kDle) {
          byte = kNak;
          break;
        }
      }
    }
    note = " [fault wrong bytes]";
  }
  Bytes line = dataPart ? Doubled(data) : data;
  if (dataPart) {
    line.push_back(kDle);
    line.push_back(kEtx);
  }
  // The scan stops before the closing DLE ETX so the terminator is never taken as a pair. Example:
  // 00 10 10 05 10 03 finds the pair at 1 and becomes 00 10 00 05 10 03.
  if (fault && kind == FaultKind::CorruptDle) {
    // The first doubled DLE of the data loses its second half; data without
    // one begins with a lone DLE instead.
    std::size_t i = 0;
    while (i + 1 < line.size() - 2 && !(line[i] == kDle && line[i + 1] == kDle)) ++i;
    if (i + 1 < line.size() - 2) {
      line[i + 1] = 0x00;
    } else {
      line[0] = kDle;
    }
    note = " [fault corrupt-dle]";
  }
  // For a data part the byte held back is the ETX of the closing DLE ETX.
  if (fault && kind == FaultKind::ShortReply) {
    line.pop_back();
    note = " [fault short: last byte held back]";
  }
  unsigned delayMs = 0;
  if (fault && kind == FaultKind::Delay) {
    delayMs = fault->delayMs;
    note = " [fault delay " + std::to_string(fault->delayMs) + " ms]";
  }
  if (fault && kind == FaultKind::Silent) {
    Note(out, "<- nothing in place of " + what + " [fault silent]");
    Drop("fault silent at reply " + std::to_string(step), out);
    return false;
  }
  std::string trace = "<- " + what + note;
  // The bytes are shown for data parts and for every faulted reply. Plain control replies are
  // traced by name only.
  if (dataPart || fault) trace += "; line " + HexBytes(line);
  out.push_back(PlcAction{std::move(trace), true, std::move(line), delayMs});
  // A delay only postpones the reply. Every other fault ends the dialogue once its bytes are
  // queued, so the PLC then waits for a fresh STX.
  if (fault && kind != FaultKind::Delay) {
    Drop("after fault " + FaultKindName(kind) + " at reply " + std::to_string(step), out);
    return false;
  }
  return true;
}

// payload_ gets the decoded bytes and payloadLine_ gets them as they came on the line, for the
// trace. DLE EOT ends the request, and DLE followed by anything other than DLE or EOT drops the
// dialogue.
void PlcDialogue::PayloadByte(std::uint8_t byte, PlcActions& out) {
  if (dlePending_) {
    dlePending_ = false;
    if (byte == kEot) {
      Request(out);
      return;
    }
    if (byte != kDle) {
      Unexpected(byte, out);
      return;
    }
    payloadLine_.push_back(kDle);
    payloadLine_.push_back(kDle);
    payload_.push_back(kDle);
  } else if (byte == kDle) {
    dlePending_ = true;
    return;
  } else {
    payloadLine_.push_back(byte);
    payload_.push_back(byte);
  }
  // The limit counts decoded bytes and is checked after each one, so the 65th byte drops the
  // dialogue. Later bytes then arrive while idle and are treated as garbage.
  if (payload_.size() > kMaxPayload) Drop("payload longer than " + std::to_string(kMaxPayload) + " bytes", out);
}

void PlcDialogue::Request(PlcActions& out) {
  Note(out, "-> " + FunctionName(function_).substr(0, 4) + " payload " + HexBytes(payload_) +
                (payloadLine_ != payload_ ? " (line " + HexBytes(payloadLine_) + ")" : ""));
  Note(out, "-> DLE EOT");
  bool valid = false;
  // A block address request is 2 bytes, which BlockAddressData reads as a kind byte and a number.
  // A read is a start and an end address, high byte first. A write is an address and at least one
  // word, e.g. 01 00 12 34 writes 0x1234 at 0x0100.
  if (function_ == kFunctionBlockAddress) valid = payload_.size() == 2;
  if (function_ == kFunctionReadMemory) valid = payload_.size() == 4;
  if (function_ == kFunctionWriteMemory) valid = payload_.size() >= 4 && payload_.size() % 2 == 0;
  if (!valid) {
    Drop("payload of " + std::to_string(payload_.size()) + " bytes does not fit function " + FunctionName(function_),
         out);
    return;
  }
  // The write is applied here, on DLE EOT and before any later reply. A fault at step 4 or later,
  // or a dropped dialogue, therefore leaves the words written. Addresses wrap past 0xFFFF.
  if (function_ == kFunctionWriteMemory) {
    auto address = static_cast<std::uint16_t>(payload_[0] << 8 | payload_[1]);
    if (faults_.RefusedWrite(address, (payload_.size() - 2) / 2)) {
      ++counters_.faultsInjected;
      const Bytes line = {kDle, kNak, kStx};
      // The refusal is built here rather than through Reply, so no other fault rule applies to it.
      // It is counted by hand for the same reason.
      out.push_back(PlcAction{"<- DLE NAK STX [fault refuse-write: not applied]; line " + HexBytes(line), true, line});
      Drop("after fault refuse-write at reply 4", out);
      return;
    }
    for (std::size_t i = 2; i < payload_.size(); i += 2) {
      image_.SetWord(address++, static_cast<std::uint16_t>(payload_[i] << 8 | payload_[i + 1]));
    }
    ++counters_.writesCommitted;
  }
  phase_ = Phase::AckBeforeData;
  Reply(4, {kDle, kAck, kStx}, false, "DLE ACK STX", out);
}

// Builds a 13-byte part: byte 0 is zero, bytes 1 and 2 are the start address, bytes 3 to 5 are
// fixed, byte 6 is the number and bytes 7 to 12 are the header. Example: DB16 at 0x2010 with
// length 11 gives 00 20 10 70 70 41 10 00 00 00 00 00 10. An unknown block, or a first payload
// byte other than 0x01, gets 13 zero bytes.
Bytes PlcDialogue::BlockAddressData(std::string& what) {
  const std::uint8_t number = payload_[1];
  const DataBlock* block = payload_[0] == 0x01 ? image_.Block(number) : nullptr;
  if (block == nullptr) {
    ++counters_.unknownBlocks;
    what = "0x1A data: no block " + std::to_string(number) + " (zero header)";
    return Bytes(13, 0x00);
  }
  Bytes data(13, 0x00);
  data[1] = static_cast<std::uint8_t>(block->start >> 8);
  data[2] = static_cast<std::uint8_t>(block->start & 0xFF);
  data[3] = 0x70;
  data[4] = 0x70;
  data[5] = 0x41;
  data[6] = number;
  std::copy(block->header.begin(), block->header.end(), data.begin() + 7);
  char text[64];
  std::snprintf(text, sizeof text, "0x1A data: DB%u at 0x%04X", number, block->start);
  what = text;
  return data;
}

Bytes PlcDialogue::MemoryData(std::string& what) const {
  const auto start = static_cast<std::uint16_t>(payload_[0] << 8 | payload_[1]);
  const auto end = static_cast<std::uint16_t>(payload_[2] << 8 | payload_[3]);
  // The count is taken modulo 65536 and held in 32 bits. 0x1000..0x1001 gives 2 words, start equal
  // to end gives 1, and an end one below the start gives all 65536 words.
  const std::uint32_t count = static_cast<std::uint16_t>(end - start) + 1u;
  // The five leading zero bytes are followed by each word, high byte first.
  Bytes data(5, 0x00);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint16_t word = image_.Word(static_cast<std::uint16_t>(start + i));
    data.push_back(static_cast<std::uint8_t>(word >> 8));
    data.push_back(static_cast<std::uint8_t>(word & 0xFF));
  }
  char text[64];
  std::snprintf(text, sizeof text, "0x04 data: %u words 0x%04X..0x%04X", count, start, end);
  what = text;
  return data;
}

void PlcDialogue::Acknowledged(PlcActions& out) {
  switch (phase_) {
    case Phase::AckBeforeSyn:
      phase_ = Phase::AckBeforePayload;
      Reply(3, {kSyn, kDle, kEtx}, false, "SYN DLE ETX", out);
      break;
    // Nothing is sent after this acknowledgement. The PLC now collects the payload, starting from
    // empty buffers.
    case Phase::AckBeforePayload:
      phase_ = Phase::Payload;
      payload_.clear();
      payloadLine_.clear();
      dlePending_ = false;
      break;
    case Phase::AckBeforeData:
      // A write has no data part: it goes straight to DC2 DLE ETX as step 5 and then waits for the
      // closing acknowledgement.
      if (function_ == kFunctionWriteMemory) {
        phase_ = Phase::FinalAck;
        Reply(5, {kDc2, kDle, kEtx}, false, "DC2 DLE ETX", out);
      } else {
        std::string what;
        Bytes data = function_ == kFunctionBlockAddress ? BlockAddressData(what) : MemoryData(what);
        phase_ = Phase::AckBeforeStx;
        Reply(5, std::move(data), true, what + " + DLE ETX", out);
      }
      break;
    case Phase::AckBeforeStx:
      phase_ = Phase::AckBeforeDc2;
      Reply(6, {kStx}, false, "STX", out);
      break;
    case Phase::AckBeforeDc2:
      phase_ = Phase::FinalAck;
      Reply(7, {kDc2, kDle, kEtx}, false, "DC2 DLE ETX", out);
      break;
    case Phase::FinalAck: Complete(out); break;
    default: break;
  }
}

// function_ is still the finished dialogue's code here, which selects the per-function counter.
// WaitForCompleted in the simulator watches transactionsCompleted.
void PlcDialogue::Complete(PlcActions& out) {
  phase_ = Phase::Idle;
  ++counters_.transactionsCompleted;
  if (function_ == kFunctionBlockAddress) ++counters_.blockLookups;
  if (function_ == kFunctionReadMemory) ++counters_.memoryReads;
  if (function_ == kFunctionWriteMemory) ++counters_.memoryWrites;
  Note(out, "== " + FunctionName(function_) + " done");
}

}  // namespace oxak7::sim
