// Control bytes of the programming-port protocol. Inside a payload every
// data byte DLE travels doubled; control sequences never are.
#pragma once

#include <cstdint>

namespace oxak7 {

inline constexpr std::uint8_t kStx = 0x02;
inline constexpr std::uint8_t kEtx = 0x03;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kDle = 0x10;
inline constexpr std::uint8_t kDc2 = 0x12;
inline constexpr std::uint8_t kSyn = 0x16;

}  // namespace oxak7
