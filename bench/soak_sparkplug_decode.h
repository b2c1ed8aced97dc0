// The Sparkplug payloads the soak's observer journalled, decoded on their
// own with protoc and the gateway's schema (none of the gateway's code
// reads them), as readings of gates: a DBIRTH's metrics by name, a DDATA's
// by the aliases its device's birth gave.
#pragma once

#include <string>
#include <vector>

#include "soak_reading.h"

struct SoakSparkplugMessage {
    double at = 0.0;
    std::string topic;
    std::string payload;  // bytes
};

struct SoakSparkplugDecoded {
    std::vector<SoakReading> readings;
    long messages = 0, births = 0, data = 0, deaths = 0;
    long unknownAliases = 0;
    std::string problem;  // protoc failed: why
};

// `scratch` is a folder for protoc's input.
SoakSparkplugDecoded DecodeSparkplug(const std::vector<SoakSparkplugMessage>& messages, const std::string& protoc,
                                     const std::string& proto, const std::string& scratch);
