// A Sparkplug host for the tests: subscribes to spBv1.0/# on the test's
// broker and decodes every payload on its own, with protoc (--decode_raw
// for field numbers and wire types, --decode against the gateway's schema),
// run as a child process: none of the gateway's code reads the payloads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gateway_fixture.h"
#include "protoc_text.h"

struct mosquitto;

namespace gatewaytest {

using TextNode = testsupport::ProtocText;

// The protoc found at build time; empty when there was none.
std::string ProtocPath();

struct SpMetric {
    std::optional<std::string> name;
    std::optional<std::uint64_t> alias;
    std::optional<int> datatype;
    std::string valueField;  // "int_value", ...; empty when none
    std::string value;       // as protoc prints it (strings without their quotes)
    bool isNull = false;
    bool historical = false;
    std::optional<std::int64_t> quality;  // the "Quality" property
};

struct SpMessage {
    std::string topic;
    std::string type;    // NBIRTH, DDATA, ...
    std::string device;  // empty for the node's messages
    std::optional<std::uint64_t> seq;
    std::optional<std::uint64_t> timestamp;
    std::vector<SpMetric> metrics;
    TextNode raw;  // --decode_raw: field numbers
    std::chrono::steady_clock::time_point at{};

    const SpMetric* Named(const std::string& name) const;
    const SpMetric* Alias(std::uint64_t alias) const;
    std::optional<std::uint64_t> BdSeq() const;
};

// Runs `command` with `input` on its stdin (through a file in `folder`); its stdout.
std::string RunWithInput(const TempFolder& folder, const std::string& command, const std::string& input, int& exitCode);

// Encodes a payload given in protoc's text form with the gateway's schema.
std::string EncodePayload(const TempFolder& folder, const std::string& text);

class SparkplugHost {
  public:
    SparkplugHost(const TempFolder& folder, int port, const std::string& id);
    ~SparkplugHost();
    // Connected and subscribed (again, after the broker was away).
    bool Subscribed(int timeoutMs);
    // Every message so far, decoded; fails the test on a payload protoc cannot read.
    std::vector<SpMessage> Messages();
    // The first decoded message from index `from` on that `accept` takes.
    std::optional<SpMessage> WaitFor(const std::function<bool(const SpMessage&)>& accept, int timeoutMs,
                                     std::size_t from = 0);
    std::size_t Count();

  private:
    struct Raw {
        std::string topic;
        std::string payload;
        std::chrono::steady_clock::time_point at{};
    };
    std::vector<SpMessage> Decode(const std::vector<Raw>& raws);
    void DecodeFresh();

    const TempFolder& folder_;
    mosquitto* mosq_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Raw> raw_;
    std::vector<SpMessage> decoded_;
    bool subscribed_ = false;

    friend struct HostCallbacks;
};

// What every session of the node must keep to, whatever the test did:
// NBIRTH with seq 0 first, then seq + 1 (255 to 0) on every message but
// NDEATH; a device's DDATA only between its DBIRTH and DDEATH; bdSeq equal
// in a session's NBIRTH and its NDEATH; aliases unique in a session's births.
void ExpectSessionRules(const std::vector<SpMessage>& messages, const std::string& node);

}  // namespace gatewaytest
