/*
 * Reads one Modbus TCP request frame from a socket in three steps. The first byte must come within
 * the idle time. The rest of the MBAP header and then the PDU must come within a shorter deadline
 * counted from that first byte, and the header's length field decides how much PDU to read.
 */
#include "modbus_frame.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "modbus_request.h"

namespace oxak7::gateway::modbus {
namespace {

using Clock = std::chrono::steady_clock;

// Up to `want` bytes, fewer when the client closes or `deadline` passes.
std::size_t ReadUntil(int fd, std::uint8_t* into, std::size_t want, Clock::time_point deadline) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = recv(fd, into + got, want - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    // Rounded up so that 0.3 ms left still polls for 1 ms rather than giving up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(std::min<long long>(left, INT_MAX))) < 0 && errno != EINTR) break;
  }
  return got;
}

}  // namespace

FrameRead ReadFrame(int fd, FrameBuffer& frame, std::size_t& length, const FrameTimes& times) {
  length = 0;
  if (ReadUntil(fd, frame.data(), 1, Clock::now() + times.idle) == 0) return FrameRead::kEnded;
  const auto deadline = Clock::now() + times.rest;
  if (ReadUntil(fd, frame.data() + 1, kMbapLength - 1, deadline) < kMbapLength - 1) return FrameRead::kBroken;
  // The length field counts the unit (the header's last byte) and the PDU.
  const std::size_t following = (static_cast<std::size_t>(frame[4]) << 8) | frame[5];
  // A length field of 6 means the unit byte and 5 PDU bytes, so the frame is 7 + 5 = 12 bytes;
  // below 2 there is no function code, and above 254 the frame would pass 260 bytes.
  if (following < 2 || kMbapLength - 1 + following > kMaxFrameLength) return FrameRead::kBroken;
  const std::size_t pdu = following - 1;
  if (ReadUntil(fd, frame.data() + kMbapLength, pdu, deadline) < pdu) return FrameRead::kBroken;
  length = kMbapLength + pdu;
  return FrameRead::kFrame;
}

}  // namespace oxak7::gateway::modbus
