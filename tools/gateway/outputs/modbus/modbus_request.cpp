/*
 * Turns one received Modbus TCP frame into a Request. The MBAP header is checked first, then the
 * function's data is sized and read, and the verdict says whether the request is served, answered
 * with an exception, or closes the connection. A frame that breaks its own framing comes back as a
 * default Request, whose verdict is kMalformed. Refuse keeps the fields read so far, so the
 * exception answer still carries the transaction, unit and function.
 */
#include "modbus_request.h"

namespace oxak7::gateway::modbus {
namespace {

// Modbus sends words big-endian, high byte first.
std::uint16_t Word(const std::uint8_t* at) { return static_cast<std::uint16_t>((at[0] << 8) | at[1]); }

Request Refuse(Request request, Exception exception) {
  request.verdict = Request::Verdict::kException;
  request.exception = exception;
  return request;
}

// A count must lie in 1..most; a zero count is refused as well.
bool CountFits(int count, int most) { return count >= 1 && count <= most; }

}  // namespace

bool Request::IsWrite() const {
  return function == static_cast<std::uint8_t>(Function::kWriteSingleCoil) ||
         function == static_cast<std::uint8_t>(Function::kWriteSingleRegister) ||
         function == static_cast<std::uint8_t>(Function::kWriteMultipleCoils) ||
         function == static_cast<std::uint8_t>(Function::kWriteMultipleRegisters);
}

bool Request::ReadsBits() const {
  return function == static_cast<std::uint8_t>(Function::kReadCoils) ||
         function == static_cast<std::uint8_t>(Function::kReadDiscreteInputs);
}

Request DecodeRequest(const std::uint8_t* frame, std::size_t length) {
  Request request;
  // Header and function at least; the protocol identifier is 0 and the
  // length field counts the unit and the PDU, exactly what was received.
  if (frame == nullptr || length < kMbapLength + 1 || length > 260) return request;
  // Example: a read of 10 holding registers arrives as 12 bytes, and its length field must be 6
  // (unit, function, two address bytes, two count bytes).
  if (Word(frame + 2) != 0 || Word(frame + 4) != length - 6) return request;
  request.transaction = Word(frame);
  request.unit = frame[6];
  request.function = frame[7];
  const std::uint8_t* data = frame + kMbapLength + 1;
  // size counts only the bytes after the function code.
  const std::size_t size = length - kMbapLength - 1;
  request.verdict = Request::Verdict::kServe;
  switch (static_cast<Function>(request.function)) {
    case Function::kReadCoils:
    case Function::kReadDiscreteInputs:
    case Function::kReadHoldingRegisters:
    case Function::kReadInputRegisters: {
      if (size != 4) return Request{};
      request.address = Word(data);
      request.count = Word(data + 2);
      // A read may ask for at most 2000 bits or 125 registers; more is a data value exception, not
      // a broken frame.
      const int most = request.ReadsBits() ? 2000 : 125;
      if (!CountFits(request.count, most)) return Refuse(request, Exception::kIllegalDataValue);
      break;
    }
    case Function::kWriteSingleCoil: {
      if (size != 4) return Request{};
      request.address = Word(data);
      request.count = 1;
      const std::uint16_t value = Word(data + 2);
      // 0xFF00 turns the coil on and 0x0000 turns it off; any other value is an illegal data
      // value.
      if (value != 0xFF00 && value != 0x0000) return Refuse(request, Exception::kIllegalDataValue);
      request.bits.push_back(value == 0xFF00);
      break;
    }
    case Function::kWriteSingleRegister:
      if (size != 4) return Request{};
      request.address = Word(data);
      request.count = 1;
      request.words.push_back(Word(data + 2));
      break;
    case Function::kWriteMultipleCoils: {
      if (size < 5) return Request{};
      request.address = Word(data);
      request.count = Word(data + 2);
      const std::size_t bytes = data[4];
      if (size != 5 + bytes) return Request{};
      // Example: 10 coils need (10 + 7) / 8 = 2 bytes. Coil i is bit i % 8 of byte i / 8, lowest
      // bit first, so coil 9 is bit 1 of the second byte.
      if (!CountFits(request.count, 1968) || bytes != static_cast<std::size_t>((request.count + 7) / 8))
        return Refuse(request, Exception::kIllegalDataValue);
      for (int i = 0; i < request.count; ++i) request.bits.push_back(((data[5 + i / 8] >> (i % 8)) & 1U) != 0);
      break;
    }
    case Function::kWriteMultipleRegisters: {
      if (size < 5) return Request{};
      request.address = Word(data);
      request.count = Word(data + 2);
      const std::size_t bytes = data[4];
      if (size != 5 + bytes) return Request{};
      // At most 123 registers, each carried as two bytes.
      if (!CountFits(request.count, 123) || bytes != static_cast<std::size_t>(request.count) * 2)
        return Refuse(request, Exception::kIllegalDataValue);
      for (int i = 0; i < request.count; ++i) request.words.push_back(Word(data + 5 + 2 * i));
      break;
    }
    default: return Refuse(request, Exception::kIllegalFunction);
  }
  // The last address must stay inside the 65536-entry space: address 65535 with count 2 reaches
  // 65537 and is refused with 0x02.
  if (request.address + request.count > 65536) return Refuse(request, Exception::kIllegalDataAddress);
  return request;
}

}  // namespace oxak7::gateway::modbus
