// The frame primitives: the only way the transactions touch the line. They
// send after the station's inter-frame gap, double DLE bytes in payloads,
// receive exact counts and collapse doubled DLE bytes. They judge nothing of
// the dialogue and log only a short inter-frame gap and a broken DLE pair.
#pragma once

#include <cstdint>

#include "platform_api.h"
#include "workspace.h"

namespace oxak7 {

enum FrameResult : std::int32_t {
    kFrameOk = 0,
    kFrameUnexpected = 1,  // a frame not as expected; also every failure of ReceiveDupDLE
    kFrameFailed = 2,      // a write or read failed, was short or timed out
};

// Waits the workspace's inter-frame gap; 0 means no pause and no clock read.
void PauseInterFrameGap(const Workspace& workspace);
// Time in seconds (clock ticks of 1 ms x 0.001).
void StartTimer(double* start);
double ElapsedTime(double start);

// Sends length bytes as they are.
std::int32_t Send(const std::uint8_t* data, std::int32_t length, const Workspace& workspace);
// Doubles every DLE of the length bytes in place and sends the grown payload.
// room: bytes the data area holds; it must be at least twice length, or
// nothing is touched or sent and the result is kFrameFailed.
std::int32_t SendDupDLE(std::uint8_t* data, std::int32_t length, std::int32_t room, const Workspace& workspace);
// Sends DLE ACK, built at the start of the transmit area.
std::int32_t SendDleAck(Workspace& workspace);

// Receives exactly count bytes. On failure count holds the bytes received.
std::int32_t Receive(std::uint8_t* destination, std::int32_t& count, HANDLE port);
// Receives count payload bytes, collapsing each doubled DLE, and takes from
// the line no byte behind them. room: bytes the destination holds; it must be
// at least count + 1 (a DLE may wait there for its partner), or nothing is
// read and the result is kFrameUnexpected.
std::int32_t ReceiveDupDLE(std::uint8_t* destination, std::int32_t& count, std::int32_t room, HANDLE port);

}  // namespace oxak7
