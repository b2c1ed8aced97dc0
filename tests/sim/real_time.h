// Checks of real time (a reply's pacing, the gaps the simulator logs) hold
// where the program runs natively. Under an emulator (qemu-user runs the
// arm64 build here) every instruction is translated and the timing is
// uneven, so those checks are skipped there, each saying so; the arm64
// test preset names the emulator in OXAK7_EMULATOR_NAME.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

#define OXAK7_SKIP_REAL_TIME_UNDER_EMULATOR()                                              \
  do {                                                                                     \
    if (const char* emulator = std::getenv("OXAK7_EMULATOR_NAME")) {                       \
      GTEST_SKIP() << "SKIPPED: real-time bound, not kept under the emulator " << emulator \
                   << "; it is checked where the program runs natively";                   \
    }                                                                                      \
  } while (false)
