// Reading protoc's text output (--decode, --decode_raw) and framing many
// payloads for one protoc run: shared by the tests' Sparkplug host and the
// soak's decoder, which decode the gateway's payloads on their own.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// protoc's text output as a tree: "key: value" fields and "key { ... }" children.
struct ProtocText {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<std::pair<std::string, ProtocText>> children;

    std::optional<std::string> Field(const std::string& key) const {
        for (const auto& [name, value] : fields) {
            if (name == key) return value;
        }
        return std::nullopt;
    }
    std::vector<const ProtocText*> Children(const std::string& key) const {
        std::vector<const ProtocText*> found;
        for (const auto& [name, child] : children) {
            if (name == key) found.push_back(&child);
        }
        return found;
    }
};

inline std::string TrimmedLine(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// A string field's value without protoc's quotes.
inline std::string Unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    return value;
}

inline ProtocText ParseProtocText(const std::string& text) {
    ProtocText root;
    std::vector<ProtocText*> open{&root};
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        line = TrimmedLine(line);
        if (line.empty()) continue;
        if (line == "}") {
            if (open.size() > 1) open.pop_back();
        } else if (line.size() > 2 && line.compare(line.size() - 2, 2, " {") == 0) {
            auto& children = open.back()->children;
            children.emplace_back(line.substr(0, line.size() - 2), ProtocText{});
            open.push_back(&children.back().second);
        } else if (const auto colon = line.find(": "); colon != std::string::npos) {
            open.back()->fields.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return root;
}

// Many payloads for one protoc run: each one field 1 of a wrapper message,
// framed here (tag, length, bytes) as the wire format frames any field.
inline std::string FramedPayloads(const std::vector<std::string>& payloads) {
    std::string bytes;
    for (const auto& payload : payloads) {
        bytes += '\x0A';
        for (std::size_t length = payload.size();; length >>= 7) {
            const auto low = static_cast<unsigned char>(length & 0x7F);
            if (length < 0x80) {
                bytes += static_cast<char>(low);
                break;
            }
            bytes += static_cast<char>(low | 0x80);
        }
        bytes += payload;
    }
    return bytes;
}

}  // namespace testsupport
