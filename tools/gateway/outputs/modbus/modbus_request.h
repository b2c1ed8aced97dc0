// A Modbus TCP request as the server takes it: the frame read off the
// socket (MBAP header, unit, function, data) checked and read into a
// plain record. The answer to a request that breaks the frame's own rules
// is to close the connection; one that is well framed but asks for
// something the protocol does not allow is answered with an exception.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace oxak7::gateway::modbus {

// The protocol's exception codes the server answers with.
enum class Exception : std::uint8_t {
  kNone = 0,
  kIllegalFunction = 0x01,
  kIllegalDataAddress = 0x02,
  kIllegalDataValue = 0x03,
  kDeviceFailure = 0x04,
  kGatewayPathUnavailable = 0x0A,
  kGatewayTargetFailed = 0x0B,
};

enum class Function : std::uint8_t {
  kReadCoils = 0x01,
  kReadDiscreteInputs = 0x02,
  kReadHoldingRegisters = 0x03,
  kReadInputRegisters = 0x04,
  kWriteSingleCoil = 0x05,
  kWriteSingleRegister = 0x06,
  kWriteMultipleCoils = 0x0F,
  kWriteMultipleRegisters = 0x10,
};

struct Request {
  enum class Verdict {
    kServe,      // well framed and allowed
    kException,  // well framed, answered with `exception`
    kMalformed,  // the frame breaks its own rules: close the connection
  };
  Verdict verdict = Verdict::kMalformed;
  Exception exception = Exception::kNone;
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  std::uint8_t function = 0;
  int address = 0;
  int count = 0;                     // registers or bits
  std::vector<std::uint16_t> words;  // written registers
  std::vector<bool> bits;            // written coils

  bool IsWrite() const;
  bool ReadsBits() const;  // functions 1 and 2
};

inline constexpr std::size_t kMbapLength = 7;  // transaction, protocol, length, unit

// Reads a whole frame (MBAP header included) as received.
Request DecodeRequest(const std::uint8_t* frame, std::size_t length);

}  // namespace oxak7::gateway::modbus
