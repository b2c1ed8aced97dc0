// One request frame read off a client's socket. The MBAP header's length
// field says how many bytes follow, whatever the function: a request of a
// function the server does not serve is read whole (and answered 0x01)
// rather than its data taken for the next frame's header.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace oxak7::gateway::modbus {

// The header (7 bytes; its length field counts the unit and the PDU) and
// the longest PDU, 253 bytes.
inline constexpr std::size_t kMaxFrameLength = 260;
using FrameBuffer = std::array<std::uint8_t, kMaxFrameLength>;

struct FrameTimes {
  std::chrono::milliseconds idle{60000};  // for a frame's first byte
  std::chrono::milliseconds rest{500};    // for the rest of a frame, from its first byte
};

enum class FrameRead {
  kFrame,   // `length` bytes of `frame` hold it
  kEnded,   // the client closed, or sent nothing for the idle time
  kBroken,  // a length field of less than the unit and the function or
            // past the longest frame, or a frame cut short
};

FrameRead ReadFrame(int fd, FrameBuffer& frame, std::size_t& length, const FrameTimes& times);

}  // namespace oxak7::gateway::modbus
