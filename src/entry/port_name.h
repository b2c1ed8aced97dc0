// Port names travel in 12-byte fields. The host's fields should end in a NUL
// but may not: a copy reads at most the 12 bytes and always ends in a NUL,
// so a name of 12 characters is cut to its first 11.
#pragma once

#include <cstddef>

#include "oxak7/oxak7.h"

namespace oxak7 {

inline void CopyPortName(char (&to)[OXA_PORT_NAME_SIZE], const char (&from)[OXA_PORT_NAME_SIZE]) {
    std::size_t length = 0;
    while (length < OXA_PORT_NAME_SIZE - 1 && from[length] != '\0') {
        to[length] = from[length];
        ++length;
    }
    while (length < OXA_PORT_NAME_SIZE) to[length++] = '\0';
}

}  // namespace oxak7
