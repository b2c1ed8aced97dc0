#include "soak_sparkplug_decode.h"

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace {

// protoc's text output as a tree of "key: value" fields and "key { ... }" children.
struct TextNode {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, TextNode>> children;

    const std::string* Field(const std::string& key) const {
        for (const auto& [name, value] : fields) {
            if (name == key) return &value;
        }
        return nullptr;
    }
    std::vector<const TextNode*> Children(const std::string& key) const {
        std::vector<const TextNode*> found;
        for (const auto& [name, child] : children) {
            if (name == key) found.push_back(&child);
        }
        return found;
    }
};

std::string Trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

std::string Unquoted(const std::string& text) {
    return text.size() >= 2 && text.front() == '"' ? text.substr(1, text.size() - 2) : text;
}

TextNode ParseText(std::istream& lines) {
    TextNode root;
    std::vector<TextNode*> open{&root};
    for (std::string line; std::getline(lines, line);) {
        line = Trim(line);
        if (line == "}") {
            if (open.size() > 1) open.pop_back();
        } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            open.back()->children.emplace_back(line.substr(0, line.size() - 2), TextNode{});
            open.push_back(&open.back()->children.back().second);
        } else if (const auto colon = line.find(": "); colon != std::string::npos) {
            open.back()->fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return root;
}

// Each payload as field 1 of a wrapper message, so that one protoc run reads them all.
std::string Framed(const std::vector<SoakSparkplugMessage>& messages) {
    std::string bytes;
    for (const auto& message : messages) {
        bytes += '\x0A';
        for (std::size_t length = message.payload.size();; length >>= 7) {
            const auto low = static_cast<unsigned char>(length & 0x7F);
            if (length < 0x80) {
                bytes += static_cast<char>(low);
                break;
            }
            bytes += static_cast<char>(low | 0x80);
        }
        bytes += message.payload;
    }
    return bytes;
}

std::vector<std::string> Levels(const std::string& topic) {
    std::vector<std::string> levels;
    std::stringstream in(topic);
    for (std::string level; std::getline(in, level, '/');) levels.push_back(level);
    return levels;
}

// The metric's value as a number where it is one; Int8 to Int32 come as the
// two's complement of their 32-bit value.
bool NumberOf(const TextNode& metric, double& number) {
    if (const auto* v = metric.Field("int_value")) {
        const auto raw = static_cast<std::uint32_t>(std::stoull(*v));
        const auto* type = metric.Field("datatype");
        const int datatype = type != nullptr ? std::stoi(*type) : 0;
        number = datatype >= 1 && datatype <= 3 ? static_cast<double>(static_cast<std::int32_t>(raw))
                                                : static_cast<double>(raw);
        return true;
    }
    for (const char* field : {"long_value", "float_value", "double_value"}) {
        if (const auto* v = metric.Field(field)) {
            number = std::stod(*v);
            return true;
        }
    }
    if (const auto* v = metric.Field("boolean_value")) {
        number = *v == "true" ? 1.0 : 0.0;
        return true;
    }
    return false;
}

// Quality 192 is good; a metric without the property is good.
bool GoodOf(const TextNode& metric) {
    for (const TextNode* properties : metric.Children("properties")) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : properties->fields) {
            if (key == "keys") keys.push_back(Unquoted(value));
        }
        const auto values = properties->Children("values");
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            const auto* quality = values[i]->Field("int_value");
            if (keys[i] == "Quality" && quality != nullptr) return *quality == "192";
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
        if (message.topic.rfind("spBv1.0/STATE/", 0) != 0) messages.push_back(message);
    }
    decoded.messages = static_cast<long>(messages.size());
    if (messages.empty()) return decoded;
    const std::filesystem::path folder(scratch);
    std::ofstream(folder / "batch.proto")
        << "syntax = \"proto2\";\nimport \"sparkplug_payload.proto\";\noption optimize_for = LITE_RUNTIME;\n"
           "message Batch { repeated oxak7.sparkplug.Payload payloads = 1; }\n";
    const auto input = folder / "sparkplug.bin";
    std::ofstream(input, std::ios::binary) << Framed(messages);
    const auto output = folder / "sparkplug.txt";
    const std::string command = "'" + protoc + "' --decode=Batch --proto_path='" +
                                std::filesystem::path(proto).parent_path().string() + "' --proto_path='" +
                                folder.string() + "' batch.proto < '" + input.string() + "' > '" + output.string() +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream text(output);
    const TextNode tree = ParseText(text);
    const auto payloads = tree.Children("payloads");
    if (status != 0 || payloads.size() != messages.size()) {
        decoded.problem = "protoc decoded " + std::to_string(payloads.size()) + " of " +
                          std::to_string(messages.size()) + " payloads (" + output.string() + ")";
        return decoded;
    }
    std::map<std::string, std::string> names;  // device + " " + alias -> gate
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto levels = Levels(messages[i].topic);
        if (levels.size() < 5) continue;  // the node's own messages
        const std::string& type = levels[2];
        const std::string& device = levels[4];
        if (type == "DDEATH") ++decoded.deaths;
        if (type != "DBIRTH" && type != "DDATA") continue;
        ++(type == "DBIRTH" ? decoded.births : decoded.data);
        for (const TextNode* metric : payloads[i]->Children("metrics")) {
            const auto* alias = metric->Field("alias");
            std::string gate;
            if (const auto* name = metric->Field("name")) {
                gate = Unquoted(*name);
                if (alias != nullptr) names[device + " " + *alias] = gate;
            } else if (alias != nullptr && names.count(device + " " + *alias)) {
                gate = names[device + " " + *alias];
            } else {
                ++decoded.unknownAliases;
                continue;
            }
            if (metric->Field("is_null") != nullptr && *metric->Field("is_null") == "true") continue;
            SoakReading reading;
            reading.key = device + "/" + gate;
            reading.at = messages[i].at;
            if (const auto* timestamp = metric->Field("timestamp")) reading.readAt = std::stod(*timestamp) / 1000.0;
            reading.hasNumber = NumberOf(*metric, reading.number);
            reading.good = GoodOf(*metric);
            const auto* historical = metric->Field("is_historical");
            reading.stream = type == "DBIRTH"                                 ? "birth"
                             : historical != nullptr && *historical == "true" ? "history"
                                                                              : "live";
            decoded.readings.push_back(reading);
        }
    }
    return decoded;
}
