// The translation between a DCB and termios, apart from the device so that
// it can be checked on its own (pseudo-terminals keep neither character
// size nor parity).
#pragma once

#include <termios.h>

#include "platform_api.h"

namespace oxak7::posix {

// Fills the line fields of dcb from tio; other fields keep their values.
void TermiosToDcb(const termios& tio, DCB& dcb);
// Makes tio the raw line that dcb describes; false, with tio unchanged,
// when dcb asks for something termios cannot do.
bool DcbToTermios(const DCB& dcb, termios& tio);

}  // namespace oxak7::posix
