/*
 * Turns the journalled Sparkplug messages into gate readings. Their payloads are framed into one
 * file, which an external protoc decodes as a single Batch message, and the code then walks
 * protoc's text tree. STATE messages are dropped first, so the i-th decoded payload matches the
 * i-th remaining message. Device births and data give readings, and names learned from metrics
 * that carry one let later alias-only metrics be mapped. A non-zero protoc exit or a payload count
 * that differs sets problem, and no readings are returned.
 */
#include "soak_sparkplug_decode.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "protoc_text.h"

namespace {

using testsupport::ProtocText;
using testsupport::Unquoted;

std::vector<std::string> Levels(const std::string& topic) {
    std::vector<std::string> levels;
    std::stringstream in(topic);
    // Empty levels are kept; for example "spBv1.0/g/DDATA/n/d" gives five levels, with the message
    // type at index 2 and the device at index 4.
    for (std::string level; std::getline(in, level, '/');) levels.push_back(level);
    return levels;
}

// The metric's value as a number where it is one; Int8 to Int32 come as the
// two's complement of their 32-bit value.
bool NumberOf(const ProtocText& metric, double& number) {
    if (const auto v = metric.Field("int_value")) {
        const auto raw = static_cast<std::uint32_t>(std::stoull(*v));
        const auto type = metric.Field("datatype");
        const int datatype = type ? std::stoi(*type) : 0;
        // For example, int_value 4294967295 gives -1 with datatype 1 and 4294967295 with datatype
        // 5.
        number = datatype >= 1 && datatype <= 3 ? static_cast<double>(static_cast<std::int32_t>(raw))
                                                : static_cast<double>(raw);
        return true;
    }
    // If several value fields are present, the first one in this order wins.
    for (const char* field : {"long_value", "float_value", "double_value"}) {
        if (const auto v = metric.Field(field)) {
            number = std::stod(*v);
            return true;
        }
    }
    if (const auto v = metric.Field("boolean_value")) {
        number = *v == "true" ? 1.0 : 0.0;
        return true;
    }
    return false;
}

// Quality 192 is good; a metric without the property is good.
bool GoodOf(const ProtocText& metric) {
    for (const ProtocText* properties : metric.Children("properties")) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : properties->fields) {
            if (key == "keys") keys.push_back(Unquoted(value));
        }
        const auto values = properties->Children("values");
        // Keys and values are paired by position, and any surplus on either side is ignored. A
        // Quality key whose value has no int_value is passed over.
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            const auto quality = values[i]->Field("int_value");
            if (keys[i] == "Quality" && quality) return *quality == "192";
        }
    }
    return true;
}

}  // namespace

SoakSparkplugDecoded DecodeSparkplug(const std::vector<SoakSparkplugMessage>& all, const std::string& protoc,
                                     const std::string& proto, const std::string& scratch) {
    SoakSparkplugDecoded decoded;
    std::vector<SoakSparkplugMessage> messages;
    for (const auto& message : all) {
        // A prefix test at position 0.
        if (message.topic.rfind("spBv1.0/STATE/", 0) != 0) messages.push_back(message);
    }
    decoded.messages = static_cast<long>(messages.size());
    if (messages.empty()) return decoded;
    const std::filesystem::path folder(scratch);
    // Batch wraps the schema's payload as a repeated field, so one protoc run decodes every frame,
    // and the count check below catches a short decode.
    std::ofstream(folder / "batch.proto")
        << "syntax = \"proto2\";\nimport \"sparkplug_payload.proto\";\noption optimize_for = LITE_RUNTIME;\n"
           "message Batch { repeated oxak7.sparkplug.Payload payloads = 1; }\n";
    const auto input = folder / "sparkplug.bin";
    std::vector<std::string> bytes;
    for (const auto& message : messages) bytes.push_back(message.payload);
    std::ofstream(input, std::ios::binary) << testsupport::FramedPayloads(bytes);
    const auto output = folder / "sparkplug.txt";
    // Paths are single-quoted for the shell. Because stderr goes into the output file too, the
    // problem text can point at protoc's own message. The import is found in the folder of
    // `proto`.
    const std::string command = "'" + protoc + "' --decode=Batch --proto_path='" +
                                std::filesystem::path(proto).parent_path().string() + "' --proto_path='" +
                                folder.string() + "' batch.proto < '" + input.string() + "' > '" + output.string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream text(output);
    const ProtocText tree = testsupport::ParseProtocText(std::string(std::istreambuf_iterator<char>(text), {}));
    const auto payloads = tree.Children("payloads");
    if (status != 0 || payloads.size() != messages.size()) {
        decoded.problem = "protoc decoded " + std::to_string(payloads.size()) + " of " +
                          std::to_string(messages.size()) + " payloads (" + output.string() + ")";
        return decoded;
    }
    // This is filled in message order, so a DDATA alias resolves only when an earlier message for
    // the same device gave that alias a name.
    std::map<std::string, std::string> names;  // device + " " + alias -> gate
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto levels = Levels(messages[i].topic);
        // Node messages have only four levels and carry no device.
        if (levels.size() < 5) continue;  // the node's own messages
        const std::string& type = levels[2];
        const std::string& device = levels[4];
        if (type == "DDEATH") ++decoded.deaths;
        if (type != "DBIRTH" && type != "DDATA") continue;
        // Picks the counter by reference, so exactly one of births or data grows.
        ++(type == "DBIRTH" ? decoded.births : decoded.data);
        for (const ProtocText* metric : payloads[i]->Children("metrics")) {
            const auto alias = metric->Field("alias");
            std::string gate;
            if (const auto name = metric->Field("name")) {
                gate = Unquoted(*name);
                // A later name for the same device and alias replaces the earlier one.
                if (alias) names[device + " " + *alias] = gate;
            } else if (alias && names.count(device + " " + *alias)) {
                gate = names[device + " " + *alias];
            } else {
                ++decoded.unknownAliases;
                continue;
            }
            // Null metrics give no reading and are not counted anywhere.
            if (metric->Field("is_null") == std::optional<std::string>("true")) continue;
            SoakReading reading;
            reading.key = device + "/" + gate;
            reading.at = messages[i].at;
            // Sparkplug timestamps are in milliseconds, so 1500 becomes 1.5 s. Without a
            // timestamp, readAt stays 0.
            if (const auto timestamp = metric->Field("timestamp")) reading.readAt = std::stod(*timestamp) / 1000.0;
            reading.hasNumber = NumberOf(*metric, reading.number);
            reading.good = GoodOf(*metric);
            const bool historical = metric->Field("is_historical") == std::optional<std::string>("true");
            // Birth metrics are "birth" even when they are marked historical.
            reading.stream = type == "DBIRTH" ? "birth" : historical ? "history" : "live";
            decoded.readings.push_back(reading);
        }
    }
    return decoded;
}
