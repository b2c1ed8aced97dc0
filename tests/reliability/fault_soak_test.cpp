// A long mix of reads and writes through OxaMain against the PLC simulator,
// with seeded random faults on about one transaction in ten. The simulator's
// memory is the reference: a value returned as read must be the PLC's, a
// write reported done must be in the PLC. A write reported failed may still
// have reached it (the PLC commits on the master's DLE EOT, before the last
// acknowledgements), which is counted but allowed.
//
// OXAK7_SOAK_OPERATIONS (default 1000) and OXAK7_SOAK_SEED (default 1) set
// the length and the seed of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "sim_station.h"

namespace {

using oxak7::sim::FaultKind;
using oxak7::sim::FaultRule;

std::uint64_t EnvNumber(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

// Every fault kind of the simulator, spread over the PLC's replies so that
// together they hit about 10% of the transactions.
std::vector<FaultRule> SoakFaults() {
    std::vector<FaultRule> rules;
    auto add = [&](FaultKind kind, int step, double probability, unsigned delayMs = 0,
                   std::optional<std::uint8_t> function = std::nullopt) {
        FaultRule rule;
        rule.kind = kind;
        rule.step = step;
        rule.probability = probability;
        if (delayMs != 0) rule.delayMs = delayMs;
        rule.function = function;
        rules.push_back(rule);
    };
    for (int step = 1; step <= 7; ++step) {
        add(FaultKind::Silent, step, 0.003);
        add(FaultKind::WrongBytes, step, 0.003);
        add(FaultKind::ShortReply, step, 0.003);
        add(FaultKind::Delay, step, 0.001, 20);   // within the read time-out
        add(FaultKind::Delay, step, 0.001, 150);  // past it
    }
    add(FaultKind::CorruptDle, oxak7::sim::kDataReplyStep, 0.01);
    add(FaultKind::OtherBlock, oxak7::sim::kDataReplyStep, 0.01, 0, 0x1A);
    return rules;
}

struct Block {
    std::uint8_t number;
    std::int32_t words;
};
// DB10 holds words that travel with doubled DLEs, DB20 wraps around the top
// of memory, DB1 is a scratch block.
constexpr std::array<Block, 3> kBlocks = {{{10, 256}, {20, 16}, {1, 64}}};

enum Kind { kWordRead, kBitRead, kBlockRead, kWordWrite, kBitWrite, kKinds };
const char* const kKindNames[kKinds] = {"word read", "bit read", "block read", "word write", "bit write"};

struct Tally {
    std::uint64_t operations = 0, successes = 0, failures = 0;
    std::array<std::uint64_t, 6> attempts{};  // successes by attempts needed, 1 to 5
    std::uint64_t wrongValues = 0, lostWrites = 0, failedWritesThatLanded = 0;
    std::array<std::uint64_t, kKinds> byKind{};
    std::array<std::uint64_t, kKinds> failedByKind{};
};

// The attempt numbers r in the failure lines tell how many attempts a
// successful operation took: one more than the last failed one.
int AttemptsNeeded(const oxak7::hostkit::LogCapture& log) {
    int last = 0;
    for (const auto& line : log.Lines()) {
        const auto at = line.text.find("(r=");
        if (at != std::string::npos) last = std::max(last, std::atoi(line.text.c_str() + at + 3));
    }
    return last + 1;
}

void PrintTable(const Tally& t, const oxak7::sim::SimCounters& c, std::uint64_t seed, double seconds) {
    std::printf("\nFault soak: %llu operations, seed %llu, %.1f s\n", static_cast<unsigned long long>(t.operations),
                static_cast<unsigned long long>(seed), seconds);
    std::printf("| %-48s | %10s |\n", "", "count");
    std::printf("|%s|%s|\n", std::string(50, '-').c_str(), std::string(12, '-').c_str());
    auto row = [](const std::string& name, std::uint64_t value) {
        std::printf("| %-48s | %10llu |\n", name.c_str(), static_cast<unsigned long long>(value));
    };
    row("operations", t.operations);
    for (int k = 0; k < kKinds; ++k) row(std::string("  ") + kKindNames[k] + "s", t.byKind[k]);
    row("successes", t.successes);
    for (int a = 1; a <= 5; ++a) row("  after " + std::to_string(a) + " attempt" + (a > 1 ? "s" : ""), t.attempts[a]);
    row("failures (all 5 attempts failed)", t.failures);
    row("transactions started (simulator)", c.transactionsStarted);
    row("faults injected (simulator)", c.faultsInjected);
    row("values returned as read that differ from memory", t.wrongValues);
    row("writes reported done but missing from memory", t.lostWrites);
    row("writes reported failed that reached memory", t.failedWritesThatLanded);
}

TEST(FaultSoak, ValuesReadAreThePlcsAndWritesReportedDoneAreInIt) {
    const std::uint64_t operations = EnvNumber("OXAK7_SOAK_OPERATIONS", 1000);
    const std::uint64_t seed = EnvNumber("OXAK7_SOAK_SEED", 1);

    oxak7::sim::SimOptions options;
    options.faults = SoakFaults();
    options.seed = seed;
    options.dialogueTimeoutMs = 300;
    SimStation rig;
    rig.StartSimulator(std::move(options));
    StartParams start = rig.StartRecord(5);  // 50 ms read time-out
    ASSERT_EQ(rig.station.Call(OXA_COLD_START, &start), OXA_DONE);

    std::mt19937_64 random(seed);
    auto below = [&](std::uint64_t n) { return static_cast<std::int32_t>(random() % n); };
    Tally t;
    const auto began = std::chrono::steady_clock::now();
    std::vector<std::uint16_t> values(258);

    for (std::uint64_t op = 0; op < operations; ++op) {
        const int roll = below(100);
        const Kind kind = roll < 25   ? kWordRead
                          : roll < 35 ? kBitRead
                          : roll < 60 ? kBlockRead
                          : roll < 85 ? kWordWrite
                                      : kBitWrite;
        const Block& block = kBlocks[below(kBlocks.size())];
        GateTransfer transfer{};
        transfer.dbNumber = block.number;
        transfer.wordAddress = below(std::min(block.words, 255));
        transfer.bitNumber = kind == kBitRead || kind == kBitWrite ? below(16) : -1;
        transfer.values = values.data();
        std::fill(values.begin(), values.end(), 0xDEAD);
        const std::uint16_t before = rig.plc->ReadBlockWord(block.number, transfer.wordAddress);
        std::uint16_t intended = before;
        std::uint32_t command = OXA_SINGLE_READ;
        if (kind == kBlockRead) {
            command = OXA_BLOCK_READ;
            const std::int32_t room = std::min(block.words - transfer.wordAddress, 255);
            transfer.wordCount = 1 + below(room);
        } else if (kind == kWordWrite) {
            command = OXA_SINGLE_WRITE;
            do values[1] = static_cast<std::uint16_t>(random());
            while (values[1] == before);
            intended = values[1];
        } else if (kind == kBitWrite) {
            command = OXA_SINGLE_WRITE;
            const std::uint16_t mask = static_cast<std::uint16_t>(1u << transfer.bitNumber);
            values[1] = (before & mask) != 0 ? 0 : 1;  // always a change
            intended =
                values[1] != 0 ? static_cast<std::uint16_t>(before | mask) : static_cast<std::uint16_t>(before & ~mask);
        }

        rig.station.Log().Clear();
        const std::int32_t result = rig.station.Call(command, &transfer);
        ASSERT_TRUE(result == OXA_DONE || result == OXA_FAILED) << "operation " << op << " result " << result;
        ++t.operations;
        ++t.byKind[kind];
        if (result == OXA_DONE) {
            ++t.successes;
            ++t.attempts[std::min(AttemptsNeeded(rig.station.Log()), 5)];
        } else {
            ++t.failures;
            ++t.failedByKind[kind];
        }

        const std::uint16_t now = rig.plc->ReadBlockWord(block.number, transfer.wordAddress);
        if (kind == kWordRead || kind == kBitRead) {
            const std::uint16_t expected = kind == kWordRead ? now : ((now >> transfer.bitNumber) & 1u);
            if (result == OXA_DONE && values[1] != expected) ++t.wrongValues;
            if (result != OXA_DONE && values[1] != 0xDEAD) ++t.wrongValues;  // a failed read leaves the buffer
            if (values[0] != 0xDEAD) ++t.wrongValues;
        } else if (kind == kBlockRead) {
            for (std::int32_t k = 0; k < transfer.wordCount; ++k) {
                const std::uint16_t word = rig.plc->ReadBlockWord(block.number, transfer.wordAddress + k);
                if (values[k] != (result == OXA_DONE ? word : 0xDEAD)) ++t.wrongValues;
            }
            if (values[transfer.wordCount] != 0xDEAD) ++t.wrongValues;
        } else if (result == OXA_DONE && now != intended) {
            ++t.lostWrites;
        } else if (result != OXA_DONE && now == intended) {
            ++t.failedWritesThatLanded;
        }
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ASSERT_EQ(rig.station.Call(OXA_CLOSE_COM, nullptr), OXA_DONE);
    const oxak7::sim::SimCounters counters = rig.plc->Counters();
    PrintTable(t, counters, seed, seconds);

    EXPECT_EQ(t.wrongValues, 0u);
    EXPECT_EQ(t.lostWrites, 0u);
    // The faults did happen, at about the rate asked for, and five attempts
    // ride out almost all of them.
    EXPECT_GT(counters.faultsInjected, counters.transactionsStarted / 20);
    EXPECT_LT(counters.faultsInjected, counters.transactionsStarted / 5);
    EXPECT_GT(t.attempts[2], 0u);
    EXPECT_LE(t.failures, t.operations / 50);
}

}  // namespace
