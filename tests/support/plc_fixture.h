// Base of the tests that talk to a scripted PLC: a station workspace whose
// port is a fake serial device, opened directly on the fake platform, with a
// scripted PLC answering on it.
#pragma once

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/workspace.h"
#include "driver_fixture.h"
#include "handle_field.h"
#include "scripted_plc.h"

// One way a dialogue can break at one frame of the driver: its write fails
// or comes out short, or the PLC's answer to it is replaced (by silence, by
// too few bytes or by other bytes).
struct StepFailure {
    enum Kind { kWriteFails, kWriteShort, kAnswer };
    const char* name;
    Kind kind;
    std::size_t frame;
    testplc::Bytes answer;  // kAnswer only
    std::int32_t result;
    std::vector<std::string> log;  // "level text"
};

inline void PrintTo(const StepFailure& failure, std::ostream* out) { *out << failure.name; }

class PlcTest : public DriverTest {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        device = &fake::AddDevice("COM1");
        HANDLE handle = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        std::memset(&workspace, 0, sizeof workspace);
        workspace.portHandle = HandleToField(handle);
        workspace.readTimeout = 10;
        device->timeouts.ReadTotalTimeoutConstant = 100;
        plc = std::make_unique<testplc::ScriptedPlc>(*device);
    }

    // The log as "level text" lines, for comparisons that print well.
    static std::vector<std::string> Log() {
        std::vector<std::string> lines;
        for (const testlog::Line& line : testlog::Lines())
            lines.push_back(std::to_string(line.level) + " " + line.text);
        return lines;
    }

    // Scripts the good replies with one step broken as the case says.
    void ScriptBroken(std::vector<testplc::Bytes> replies, const StepFailure& failure) {
        if (failure.kind == StepFailure::kAnswer) replies.at(failure.frame) = failure.answer;
        if (failure.kind == StepFailure::kWriteFails) plc->FailFrame(failure.frame);
        if (failure.kind == StepFailure::kWriteShort) plc->ShortFrame(failure.frame);
        plc->Answer(replies);
    }

    static int Writes() { return fake::CountCalls(fake::Api::WriteFile); }

    oxak7::Workspace workspace{};
    fake::Device* device = nullptr;
    std::unique_ptr<testplc::ScriptedPlc> plc;
};
