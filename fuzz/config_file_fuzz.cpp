// The gateway's configuration loader with any text, as `oxak7-gateway
// --check FILE` and the service read it. Checked: it returns; a file it
// refuses has errors, each with a message and a line and column of 0 or
// more; a file it loads has none, and everything the poller relies on holds:
// names, addresses that fit, each gate's poll group, limits in order, a
// scale that keeps the value, and a poll plan that reads every gate once, in
// its own group, within one block read of at most the driver's block size.
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_platform.h"
#include "poll_plan.h"

namespace {

using namespace oxak7::gateway;

void CheckGate(const GatewayConfig& config, const GateConfig& gate) {
    FUZZ_CHECK(!gate.name.empty() && gate.name[0] != '_');
    FUZZ_CHECK(!gate.address.IsRange());
    FUZZ_CHECK(gate.address.db >= 0 && gate.address.db <= oxak7::s5data::kMaxDbNumber);
    FUZZ_CHECK(gate.address.word >= 0);
    FUZZ_CHECK(gate.address.word + gate.format.Words() - 1 <= oxak7::s5data::kMaxWordAddress);
    FUZZ_CHECK(gate.format.bit == gate.address.IsBit());
    FUZZ_CHECK(!gate.format.bit || gate.address.bit <= oxak7::s5data::kMaxBitNumber);
    FUZZ_CHECK(config.Group(gate.group) != nullptr);
    FUZZ_CHECK(!(gate.min && gate.max) || *gate.min <= *gate.max);
    FUZZ_CHECK(std::isfinite(gate.format.scale.factor) && gate.format.scale.factor != 0.0);
    FUZZ_CHECK(std::isfinite(gate.format.scale.offset));
    FUZZ_CHECK(gate.deadband >= 0.0);
}

void CheckPlan(const GatewayConfig& config, const StationConfig& station) {
    const StationPlan plan = PlanStation(station, config);
    std::vector<int> readsOfGate(station.gates.size(), 0);
    for (const auto& group : plan.groups) {
        FUZZ_CHECK(config.Group(group.group) != nullptr);
        FUZZ_CHECK(group.periodSeconds > 0.0);
        for (const auto& read : group.reads) {
            FUZZ_CHECK(read.count >= 1 && read.count <= oxak7::s5data::kMaxBlockWords);
            FUZZ_CHECK(read.word >= 0 && read.word + read.count - 1 <= oxak7::s5data::kMaxWordAddress);
            FUZZ_CHECK(!read.gates.empty());
            for (const int index : read.gates) {
                FUZZ_CHECK(index >= 0 && static_cast<std::size_t>(index) < station.gates.size());
                const GateConfig& gate = station.gates[static_cast<std::size_t>(index)];
                FUZZ_CHECK(gate.group == group.group);
                FUZZ_CHECK(gate.address.db == read.db);
                FUZZ_CHECK(gate.address.word >= read.word);
                FUZZ_CHECK(gate.address.word + gate.format.Words() <= read.word + read.count);
                ++readsOfGate[static_cast<std::size_t>(index)];
            }
        }
    }
    for (const int reads : readsOfGate) FUZZ_CHECK(reads == 1);
    FUZZ_CHECK(!DescribePlan(station, plan).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // A password or CA file the text names is looked for here, not beside
    // the run.
    fuzzcheck::EnterFreshDirectory();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const LoadResult result = ParseConfig(text, "fuzz.toml", Environment{});

    FUZZ_CHECK(result.config.has_value() == result.errors.empty());
    for (const auto& error : result.errors) {
        FUZZ_CHECK(error.line >= 0 && error.column >= 0);
        FUZZ_CHECK(!error.message.empty());
        FUZZ_CHECK(Describe("fuzz.toml", error).rfind("fuzz.toml:", 0) == 0);
    }
    if (!result.config) return 0;

    const GatewayConfig& config = *result.config;
    std::set<std::string> groups, stations;
    for (const auto& group : config.groups) {
        FUZZ_CHECK(groups.insert(group.name).second);
        FUZZ_CHECK(group.periodSeconds > 0.0);
    }
    FUZZ_CHECK(config.broker.port >= 1 && config.broker.port <= 65535);
    FUZZ_CHECK(config.broker.reconnectMinSeconds <= config.broker.reconnectMaxSeconds);
    FUZZ_CHECK(config.broker.refreshSeconds > 0.0);
    FUZZ_CHECK(!config.broker.prefix.empty());
    for (const auto& station : config.stations) {
        FUZZ_CHECK(stations.insert(station.name).second);
        FUZZ_CHECK(station.simulator || !station.port.empty());
        FUZZ_CHECK(station.reopenMinSeconds <= station.reopenMaxSeconds);
        FUZZ_CHECK(station.writeQueue >= 1 && station.writeTimeoutSeconds > 0.0);
        std::set<std::string> gates;
        for (const auto& gate : station.gates) {
            FUZZ_CHECK(gates.insert(gate.name).second);
            CheckGate(config, gate);
        }
        CheckPlan(config, station);
    }
    return 0;
}
