// A write request as it reaches the gateway from the network, decoded
// against a gate the input chooses: the MQTT `set` payload
// (ParseWritePayload) or the page's request body ({"value": V, ...} through
// ParseWriteValue), then Encode for the gate. The input's first four bytes
// choose the gate, the rest is the request:
//   [0] gate: %10 = 0 a bit (bit number /10 %16), 1..9 default, KH, KF, KM,
//       KY, KC, KT, KZ, KG
//   [1] scale: low nibble the factor, high nibble the offset (tables below)
//   [2] limits: low nibble min, high nibble max (0: none)
//   [3] even: MQTT payload; odd: the page's request body
// Checked: a refused request has an error, and its answer (the `/result`
// payload) is JSON; an accepted one gives the gate's word count of words
// that read back as a value within the gate's limits, as near to a number
// asked for as the format's resolution allows, and the answer published for
// it is that value.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config.h"
#include "fuzz_platform.h"
#include "gate_codec.h"
#include "state_json.h"
#include "write_grammar.h"

namespace {

using oxak7::gateway::GateConfig;
using oxak7::gateway::WriteValue;
using oxak7::s5data::Format;

// Scale factors and offsets a configuration may hold (never 0 nor huge: the
// loader refuses a factor of 0; offsets beyond these only cost precision).
constexpr double kFactors[16] = {1, 0.1, 0.01, 10, 0.5, -1, -0.1, 2.5, 1e-3, 1e3, 0.3, 1 / 3.0, 1e-6, 1e6, 7, 0.05};
constexpr double kOffsets[16] = {0, 0, 0, 0, -40, 273.15, 0.5, -0.5, 100, -1000, 1e4, 0.1, -32768, 65535, 1e-3, 3};
constexpr double kLimits[15] = {0, 1, -1, 99.96, 100, 0.5, -32768, 32767, 65535, 9990, 250.1, -1000, 1e6, 1e-3, 25};
constexpr Format kFormats[9] = {Format::Default, Format::KH, Format::KF, Format::KM, Format::KY,
                                Format::KC,      Format::KT, Format::KZ, Format::KG};

GateConfig GateFrom(const std::uint8_t* data) {
    GateConfig gate;
    gate.name = "fuzzed";
    gate.writable = true;
    gate.address.db = 10;
    gate.address.word = 4;
    const int kind = data[0] % 10;
    if (kind == 0) {
        gate.format.bit = true;
        gate.address.bit = data[0] / 10 % 16;
    } else {
        gate.format.format = kFormats[kind - 1];
    }
    gate.format.scale.factor = kFactors[data[1] & 15];
    gate.format.scale.offset = kOffsets[data[1] >> 4];
    if ((data[2] & 15) != 0) gate.min = kLimits[(data[2] & 15) - 1];
    if ((data[2] >> 4) != 0) gate.max = kLimits[(data[2] >> 4) - 1];
    return gate;
}

// How far the raw number the words hold may lie from the one asked for: half
// a step of the format (for KT the step of the time base chosen), for KG the
// rounding of its 24-bit mantissa.
double RawTolerance(const GateConfig& gate, const std::vector<std::uint16_t>& words, double asked) {
    switch (gate.format.format) {
        case Format::KT: {
            static constexpr double kSteps[4] = {0.01, 0.1, 1, 10};
            return kSteps[(words[0] >> 12) & 3] / 2;
        }
        case Format::KG: return std::fabs(asked) * std::ldexp(1.0, -23);
        default: return 0.5;
    }
}

void CheckNumberKept(const GateConfig& gate, const std::vector<std::uint16_t>& words, double number) {
    const auto& scale = gate.format.scale;
    const double asked = gate.format.bit ? number : (number - scale.offset) / scale.factor;
    auto held = gate.format.bit ? oxak7::s5data::Result<double>::Done(words[0])
                                : oxak7::s5data::WordsToValue(gate.format.format, words);
    FUZZ_CHECK(held.ok());
    // The default format takes -32768 to -1 as the two's complement of the
    // word (and shows the word unsigned).
    if (!gate.format.bit && gate.format.format == Format::Default && asked < 0 && held.value >= 32768)
        held.value -= 65536;
    const double slack = RawTolerance(gate, words, asked) + 1e-9 * (1 + std::fabs(asked));
    FUZZ_CHECK(std::fabs(held.value - asked) <= slack);
}

// The answer a client gets, as every output builds it; it must be JSON.
nlohmann::json Answer(const GateConfig& gate, const oxak7::gateway::WriteOutcome& outcome) {
    const std::string payload = oxak7::gateway::WriteResultPayload(&gate, outcome);
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    FUZZ_CHECK(parsed.is_object() && parsed.value("ok", !outcome.ok) == outcome.ok);
    return parsed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const GateConfig gate = GateFrom(data);
    // The loader refuses such limits.
    if (gate.min && gate.max && *gate.min > *gate.max) return 0;
    const bool fromPage = (data[3] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    WriteValue request;
    std::string error;
    bool ok = false;
    if (fromPage) {
        // As the page's POST /write reads its body.
        const auto body = nlohmann::json::parse(text, nullptr, false);
        if (!body.is_object() || !body.contains("value")) return 0;
        const std::string requestText = body["value"].dump();  // for the log
        FUZZ_CHECK(!requestText.empty());
        ok = oxak7::gateway::ParseWriteValue(body["value"], gate, request, error);
    } else {
        ok = oxak7::gateway::ParseWritePayload(text, gate, request, error);
    }
    std::vector<std::uint16_t> words;
    if (ok) ok = oxak7::gateway::Encode(gate.format, request, gate.min, gate.max, words, error);

    oxak7::gateway::WriteOutcome outcome;
    if (!ok) {
        FUZZ_CHECK(!error.empty());
        outcome.error = error;
        const auto answer = Answer(gate, outcome);
        FUZZ_CHECK(answer.at("error") == error);
        return 0;
    }

    FUZZ_CHECK(static_cast<int>(words.size()) == gate.format.Words());
    // The words as the PLC holds them after the write: a bit goes into its word.
    std::vector<std::uint16_t> held = words;
    if (gate.format.bit) {
        FUZZ_CHECK(words[0] <= 1);
        held[0] = static_cast<std::uint16_t>(words[0] << gate.address.bit);
    }
    oxak7::gateway::GateValue value;
    FUZZ_CHECK(oxak7::gateway::Decode(gate.format, gate.address.bit, held, value, error));
    FUZZ_CHECK(value.isText == gate.format.TextValue());
    if (!value.isText) {
        FUZZ_CHECK(std::isfinite(value.number));
        FUZZ_CHECK(!gate.min || value.number >= *gate.min);
        FUZZ_CHECK(!gate.max || value.number <= *gate.max);
    }
    if (request.kind == WriteValue::Kind::kNumber) CheckNumberKept(gate, words, request.number);
    if (request.kind == WriteValue::Kind::kBoolean) FUZZ_CHECK(value.number == (request.boolean ? 1.0 : 0.0));

    outcome.ok = true;
    outcome.plcKnown = true;
    outcome.gate.hasValue = true;
    outcome.gate.value = value;
    outcome.gate.raw = gate.format.bit ? words[0] : oxak7::gateway::RawOf(words);
    const auto answer = Answer(gate, outcome);
    if (value.isText) {
        FUZZ_CHECK(answer.at("value") == value.text);
    } else {
        const double published = answer.at("value").get<double>();
        FUZZ_CHECK(std::fabs(published - value.number) <= (gate.format.IntegerValue() ? 0.5 : 0.0));
    }
    return 0;
}
