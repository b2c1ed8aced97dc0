// Base of the unit tests that run the driver on the fake platform: a fresh
// fake, an empty log and a driver that has not been ended, for every case.
#pragma once

#include <gtest/gtest.h>

#include "entry/ended_flag.h"
#include "fake_platform.h"
#include "log_capture.h"

class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::Reset();
        testlog::Clear();
        oxak7::ClearEndedFlagForTests();
    }
    void TearDown() override { oxak7::ClearEndedFlagForTests(); }
};
