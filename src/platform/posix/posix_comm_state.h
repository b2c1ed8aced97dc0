// The translation between a DCB and termios, apart from the device so that
// it can be checked on its own (pseudo-terminals keep neither character
// size nor parity).
#pragma once

#include <termios.h>
#include <cstdint>

#include "platform_api.h"

namespace oxak7::posix {

// Fills the line fields of dcb from tio; other fields keep their values.
void TermiosToDcb(const termios& tio, DCB& dcb);
// Makes tio the raw line that dcb describes; false, with tio unchanged,
// when dcb asks for something termios cannot do.
bool DcbToTermios(const DCB& dcb, termios& tio);
// The time that bytes take on the line at tio's rate and framing (start
// bit, data bits, parity, stop bits); 0 when the rate is not one of ours.
std::uint64_t LineNanoseconds(const termios& tio, std::uint32_t bytes);

}  // namespace oxak7::posix
