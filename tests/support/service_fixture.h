// Base of the read and write service tests: a scripted PLC, a GateTransfer
// with a value buffer and the host's request for it.
#pragma once

#include <array>

#include "plc_fixture.h"

class ServiceTest : public PlcTest {
  protected:
    static constexpr int kHostPriority = THREAD_PRIORITY_BELOW_NORMAL;
    static constexpr std::uint16_t kHostSlot = 0xAAAA;

    void SetUp() override {
        PlcTest::SetUp();
        values.fill(kHostSlot);
        transfer.dbNumber = 10;
        transfer.wordAddress = 0;
        transfer.bitNumber = -1;
        transfer.wordCount = 7;
        transfer.values = values.data();
        request.workspace = &workspace;
        request.params = &transfer;
        fake::SetThreadPriorityValue(kHostPriority);
    }

    // One attempt that fails at once: the PLC does not answer the first STX.
    void ScriptSilentAttempt() { plc->Answer(testplc::Bytes{}); }
    void ScriptBlockLookup(std::uint16_t start) { plc->Answer(testplc::DbAddressReplies(10, start)); }
    void ScriptGoodRead(std::uint16_t start, const std::vector<std::uint16_t>& words) {
        ScriptBlockLookup(start);
        plc->Answer(testplc::ReadReplies(words));
    }

    static std::vector<std::int64_t> PriorityChanges() {
        std::vector<std::int64_t> changes;
        for (const fake::Call& call : fake::CallsOf(fake::Api::SetThreadPriority)) changes.push_back(call.arg);
        return changes;
    }

    std::array<std::uint16_t, 8> values{};
    GateTransfer transfer{};
    OxaRequest request{};
};
