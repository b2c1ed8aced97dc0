// A Modbus TCP frame as it reaches the gateway's server from the network:
// read into a request (DecodeRequest), then answered from a fixed register
// map of word ranges, word gates, a KG gate and bit gates (ReadValues for
// reads, PlanWrite for writes) against a snapshot whose values are all good
// but for one stale word. The input is the frame as received.
// Checked: a request to serve lies inside the address space with a count
// the protocol allows and as many values as its count; a read answered
// without an exception has one value per address asked for, and bits are 0
// or 1; a register write planned without an exception writes each register
// asked for once.
#include <cstdint>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_platform.h"
#include "modbus_map.h"
#include "modbus_request.h"

namespace {

using namespace oxak7::gateway;
using namespace oxak7::gateway::modbus;
using oxak7::s5data::Format;

GateConfig Gate(const char* name, int db, int word, int bit, Format format, bool writable) {
    GateConfig gate;
    gate.name = name;
    gate.address = {db, word, bit, 1};
    gate.format.bit = bit >= 0;
    gate.format.format = format;
    gate.writable = writable;
    return gate;
}

ModbusMapping OfGate(int index, const GateConfig& gate, int address) {
    ModbusMapping mapping;
    mapping.gate = gate.name;
    mapping.gateIndex = index;
    mapping.bit = gate.format.bit;
    mapping.writable = gate.writable;
    mapping.address = address;
    mapping.count = gate.format.Words();
    return mapping;
}

ModbusMapping OfRange(int index, const WordRangeConfig& range, int address) {
    ModbusMapping mapping;
    mapping.range = index;
    mapping.writable = range.writable;
    mapping.address = address;
    mapping.count = range.count;
    return mapping;
}

// Unit 1: DB10.DW0-99 read-only at 1000, DB1.DW30-39 writable at 1100, KF
// (limits -1000 to 1000) at 0, KT at 1, KG at 10-11, a writable bit at coil
// 0 and a read-only one at coil 1.
StationConfig Station() {
    StationConfig station;
    station.name = "press";
    station.number = 1;
    station.gates = {Gate("setpoint", 1, 0, -1, Format::KF, true), Gate("timer", 1, 1, -1, Format::KT, true),
                     Gate("flow", 1, 10, -1, Format::KG, true), Gate("motor", 1, 20, 3, Format::KF, true),
                     Gate("alarm", 10, 4, 0, Format::KF, false)};
    station.gates[0].min = -1000;
    station.gates[0].max = 1000;
    station.gates[2].max = 1e6;
    station.wordRanges = {WordRangeConfig{10, 0, 100, false, "fast", 0}, WordRangeConfig{1, 30, 10, true, "fast", 0}};
    station.modbus.mappings = {OfRange(0, station.wordRanges[0], 1000), OfRange(1, station.wordRanges[1], 1100),
                               OfGate(0, station.gates[0], 0),          OfGate(1, station.gates[1], 1),
                               OfGate(2, station.gates[2], 10),         OfGate(3, station.gates[3], 0),
                               OfGate(4, station.gates[4], 1)};
    return station;
}

struct Fixture {
    GatewayConfig config;
    std::vector<UnitMap> map;
    StationSnapshot snapshot;

    Fixture() {
        config.stations.push_back(Station());
        map = BuildMap(config);
        const StationConfig& station = config.stations.front();
        snapshot.condition = StationCondition::kOnline;
        for (const auto& range : station.wordRanges) {
            WordRangeSnapshot words;
            for (int i = 0; i < range.count; ++i) words.words.push_back(static_cast<std::uint16_t>(0x1000 + i));
            words.quality.assign(static_cast<std::size_t>(range.count), Quality::kGood);
            snapshot.ranges.push_back(words);
        }
        snapshot.ranges.front().quality[50] = Quality::kStale;
        for (const auto& gate : station.gates) {
            GateSnapshot value;
            value.name = gate.name;
            value.hasValue = true;
            value.quality = Quality::kGood;
            value.raw = 0x0102;
            value.value.number = 12.5;
            snapshot.gates.push_back(value);
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Fixture fixture;
    const Request request = DecodeRequest(data, size);
    if (request.verdict != Request::Verdict::kServe) {
        FUZZ_CHECK(request.verdict == Request::Verdict::kMalformed || request.exception != Exception::kNone);
        return 0;
    }
    FUZZ_CHECK(request.count >= 1 && request.address + request.count <= 65536);
    FUZZ_CHECK(request.count <= (request.ReadsBits() || !request.bits.empty() ? 2000 : 125));
    const UnitMap* unit = FindUnit(fixture.map, request.unit);
    if (unit == nullptr) return 0;
    if (!request.IsWrite()) {
        std::vector<std::uint16_t> values;
        if (ReadValues(*unit, fixture.snapshot, request, values) != Exception::kNone) return 0;
        FUZZ_CHECK(values.size() == static_cast<std::size_t>(request.count));
        if (request.ReadsBits()) {
            for (const auto value : values) FUZZ_CHECK(value <= 1);
        }
        return 0;
    }
    FUZZ_CHECK(request.words.size() + request.bits.size() == static_cast<std::size_t>(request.count));
    std::vector<PlannedWrite> writes;
    std::string why;
    if (PlanWrite(*unit, request, writes, why) != Exception::kNone) return 0;
    FUZZ_CHECK(!writes.empty());
    if (request.bits.empty()) {
        std::size_t planned = 0;
        for (const auto& write : writes) {
            const StationConfig& station = fixture.config.stations.front();
            if (write.words) {
                planned += write.words->words.size();
            } else {
                for (const auto& gate : station.gates) {
                    if (gate.name == write.gate) planned += static_cast<std::size_t>(gate.format.Words());
                }
            }
        }
        FUZZ_CHECK(planned == static_cast<std::size_t>(request.count));
    }
    return 0;
}
