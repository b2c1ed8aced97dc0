// A port set as the driver leaves it for the tests of the platform layer:
// raw 9600 8N1, then the given time-outs.
#pragma once

#include <gtest/gtest.h>

#include "platform_api.h"

inline void SetRawLine(HANDLE handle, const COMMTIMEOUTS& timeouts) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    EXPECT_TRUE(GetCommState(handle, &dcb));
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    EXPECT_TRUE(SetCommState(handle, &dcb));
    COMMTIMEOUTS copy = timeouts;
    EXPECT_TRUE(SetCommTimeouts(handle, &copy));
}
