/*
 * Plays a Sparkplug host in the gateway tests. A mosquitto client, whose callbacks run on the
 * library's network thread, stores each message's topic, payload bytes and arrival time under a
 * mutex and wakes any waiter. Messages and WaitFor decode the not-yet-decoded tail on the caller's
 * thread: they run protoc twice over one framed batch, once against the schema and once raw, and
 * pair the results with the topics in arrival order. ExpectSessionRules then walks the decoded
 * messages of one node and checks sequence numbers, births, deaths and aliases. Decoding relies on
 * decoded_ staying a prefix of raw_ in the same order.
 */
#include "sparkplug_host.h"

#include <mosquitto.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace gatewaytest {

namespace {

using testsupport::Unquoted;

// Parses protoc's decimal text; std::stoull throws on text that does not start with a number,
// which fails the calling test.
std::uint64_t Unsigned(const std::string& text) { return std::stoull(text); }

}  // namespace

std::string ProtocPath() { return OXAK7_PROTOC_PATH; }

std::string RunWithInput(const TempFolder& folder, const std::string& command, const std::string& input,
                         int& exitCode) {
    // Each call takes its own number, so repeated or concurrent calls in the same folder never
    // overwrite one another's input file.
    static std::atomic<int> counter{0};
    const std::string file = folder.Write("protoc-input-" + std::to_string(counter++), input);
    // The input goes through a file, so popen needs only its read direction; stderr is folded into
    // the returned text, so a failing protoc's message reaches the test's failure output.
    FILE* pipe = popen((command + " < '" + file + "' 2>&1").c_str(), "r");
    std::string output;
    if (pipe == nullptr) {
        // -1 never equals the 0 the callers expect, so a shell that cannot start fails the test.
        exitCode = -1;
        return output;
    }
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal has no exit status; -1 makes the caller's check fail instead of
    // reading garbage.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(file);
    return output;
}

namespace {

// protoc requires the named .proto file to lie under one of the --proto_path folders, so the
// schema's folder becomes the path and the file is named relative to it.
std::string SchemaArguments() {
    const std::filesystem::path proto(OXAK7_SPARKPLUG_PROTO);
    return " --proto_path='" + proto.parent_path().string() + "' '" + proto.filename().string() + "'";
}

// Turns one "metrics" node of protoc's text output into an SpMetric; a field that protoc did not
// print stays unset, or empty and false.
SpMetric MetricOf(const TextNode& node) {
    SpMetric metric;
    metric.name = node.Field("name");
    // protoc prints strings in quotes; the stored name is without them.
    if (metric.name) metric.name = Unquoted(*metric.name);
    if (auto alias = node.Field("alias")) metric.alias = Unsigned(*alias);
    if (auto type = node.Field("datatype")) metric.datatype = std::stoi(*type);
    // Only the literal text true sets the flag; an absent field is nullopt, which differs from
    // "true" and leaves the flag false.
    metric.isNull = node.Field("is_null") == std::optional<std::string>("true");
    metric.historical = node.Field("is_historical") == std::optional<std::string>("true");
    // The value field is found by trying each known name; if more than one is present, the last in
    // this list wins.
    for (const char* field :
         {"int_value", "long_value", "float_value", "double_value", "boolean_value", "string_value", "bytes_value"}) {
        if (auto value = node.Field(field)) {
            metric.valueField = field;
            metric.value = Unquoted(*value);
        }
    }
    // protoc prints a property set as repeated "keys" fields and repeated "values" children, so
    // keys and values are paired by their index.
    for (const TextNode* properties : node.Children("properties")) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : properties->fields) {
            if (key == "keys") keys.push_back(Unquoted(value));
        }
        const auto values = properties->Children("values");
        // The loop stops at the shorter list, so a set with more keys than values never indexes
        // past the end.
        for (std::size_t i = 0; i < keys.size() && i < values.size(); ++i) {
            if (keys[i] != "Quality") continue;
            if (auto quality = values[i]->Field("int_value")) {
                // The 32-bit field prints as unsigned; narrowing through uint32 to int32 restores
                // the sign, e.g. 4294967295 becomes -1.
                metric.quality = static_cast<std::int32_t>(static_cast<std::uint32_t>(Unsigned(*quality)));
            }
        }
    }
    return metric;
}

}  // namespace

// Returns protoc's stdout as raw bytes; stderr is merged in, so on failure the text printed with
// the failed check is protoc's message.
std::string EncodePayload(const TempFolder& folder, const std::string& text) {
    int exitCode = 0;
    const std::string bytes = RunWithInput(
        folder, "'" + ProtocPath() + "' --encode=oxak7.sparkplug.Payload" + SchemaArguments(), text, exitCode);
    EXPECT_EQ(exitCode, 0) << bytes;
    return bytes;
}

// Linear search returning the first match; a metric without a name never matches, because an empty
// optional is unequal to any string.
const SpMetric* SpMessage::Named(const std::string& name) const {
    for (const auto& metric : metrics) {
        if (metric.name == name) return &metric;
    }
    return nullptr;
}

// First metric carrying this alias, or nullptr; metrics without an alias never match.
const SpMetric* SpMessage::Alias(std::uint64_t alias) const {
    for (const auto& metric : metrics) {
        if (metric.alias == alias) return &metric;
    }
    return nullptr;
}

// nullopt when there is no bdSeq metric or it has no printed value; otherwise its decimal text,
// e.g. "1" gives 1.
std::optional<std::uint64_t> SpMessage::BdSeq() const {
    const SpMetric* metric = Named("bdSeq");
    if (metric == nullptr || metric->value.empty()) return std::nullopt;
    return Unsigned(metric->value);
}

// Static functions that mosquitto calls on its loop thread; each gets the SparkplugHost through
// the userdata pointer set in the constructor, and friendship lets them reach its private state.
struct HostCallbacks {
    static void OnConnect(mosquitto* mosq, void*, int rc) {
        // Runs on every successful connect, reconnects included, so the subscription at QoS 1 is
        // renewed after the broker was away.
        if (rc == 0) mosquitto_subscribe(mosq, nullptr, "spBv1.0/#", 1);
    }
    static void OnDisconnect(mosquitto*, void* self, int) {
        auto* host = static_cast<SparkplugHost*>(self);
        std::lock_guard lock(host->mutex_);
        // Cleared on each disconnect, so Subscribed waits for the next subscription
        // acknowledgement instead of reporting a stale one.
        host->subscribed_ = false;
    }
    static void OnSubscribe(mosquitto*, void* self, int, int, const int*) {
        auto* host = static_cast<SparkplugHost*>(self);
        std::lock_guard lock(host->mutex_);
        host->subscribed_ = true;
        host->changed_.notify_all();
    }
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
        auto* host = static_cast<SparkplugHost*>(self);
        std::lock_guard lock(host->mutex_);
        // The payload is copied with its explicit length, so bytes after a zero survive; the
        // steady-clock arrival time is stamped here, not at decoding.
        host->raw_.push_back(
            {message->topic,
             std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
             std::chrono::steady_clock::now()});
        host->changed_.notify_all();
    }
};

// The host passes itself as userdata with a clean session and a 30 s keepalive; connect_async and
// the started loop thread let the constructor return at once, and Subscribed is the way to wait.
// folder_ is kept as a reference, so the folder must outlive the host.
SparkplugHost::SparkplugHost(const TempFolder& folder, int port, const std::string& id) : folder_(folder) {
    mosquitto_lib_init();
    mosq_ = mosquitto_new(id.c_str(), true, this);
    mosquitto_connect_callback_set(mosq_, &HostCallbacks::OnConnect);
    mosquitto_subscribe_callback_set(mosq_, &HostCallbacks::OnSubscribe);
    mosquitto_disconnect_callback_set(mosq_, &HostCallbacks::OnDisconnect);
    mosquitto_message_callback_set(mosq_, &HostCallbacks::OnMessage);
    mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
    mosquitto_loop_start(mosq_);
}

SparkplugHost::~SparkplugHost() {
    // Disconnecting first lets the forced loop_stop end the thread, and destroy comes only after
    // it, so no callback runs against freed state.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, true);
    mosquitto_destroy(mosq_);
}

bool SparkplugHost::Subscribed(int timeoutMs) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; false means the timeout passed without a
    // subscription.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return subscribed_; });
}

// Builds one SpMessage per raw entry, in order. Topic levels give type and device:
// "spBv1.0/Plant/DDATA/edge1/press" yields DDATA and press, while a four-level node topic leaves
// device empty.
std::vector<SpMessage> SparkplugHost::Decode(const std::vector<Raw>& raws) {
    std::vector<SpMessage> messages;
    std::vector<std::string> payloads;
    for (const auto& raw : raws) {
        SpMessage message;
        message.topic = raw.topic;
        message.at = raw.at;
        std::vector<std::string> levels;
        std::stringstream topic(raw.topic);
        for (std::string level; std::getline(topic, level, '/');) levels.push_back(level);
        if (levels.size() >= 4) message.type = levels[2];
        if (levels.size() >= 5) message.device = levels[4];
        messages.push_back(message);
        if (levels.size() >= 2 && levels[1] == "STATE") continue;  // JSON, not a payload
        payloads.push_back(raw.payload);
    }
    // With only STATE messages there is nothing for protoc, and it is not run.
    if (payloads.empty()) return messages;
    // The wrapper schema makes one protoc run decode every payload as an element of the repeated
    // field 1; it imports the gateway's schema by file name, so both folders go on the proto path
    // below.
    const std::string batchProto =
        folder_.Write("batch.proto",
                      "syntax = \"proto2\";\nimport \"sparkplug_payload.proto\";\noption optimize_for = LITE_RUNTIME;\n"
                      "message Batch { repeated oxak7.sparkplug.Payload payloads = 1; }\n");
    const std::filesystem::path proto(OXAK7_SPARKPLUG_PROTO);
    const std::string input = testsupport::FramedPayloads(payloads);
    int exitCode = 0;
    const std::string decoded =
        RunWithInput(folder_,
                     "'" + ProtocPath() + "' --decode=Batch --proto_path='" + proto.parent_path().string() +
                         "' --proto_path='" + folder_.Path().string() + "' batch.proto",
                     input, exitCode);
    EXPECT_EQ(exitCode, 0) << "protoc --decode: " << decoded;
    // --decode_raw needs no schema, so it reports the field numbers as they are on the wire,
    // independent of the schema's names.
    const std::string rawText = RunWithInput(folder_, "'" + ProtocPath() + "' --decode_raw", input, exitCode);
    EXPECT_EQ(exitCode, 0) << "protoc --decode_raw: " << rawText;
    const TextNode decodedTree = testsupport::ParseProtocText(decoded);
    const TextNode rawTree = testsupport::ParseProtocText(rawText);
    const auto payloadNodes = decodedTree.Children("payloads");
    const auto rawNodes = rawTree.Children("1");
    // A count mismatch means some payload was not decoded; the pairing below then stops early.
    EXPECT_EQ(payloadNodes.size(), payloads.size());
    EXPECT_EQ(rawNodes.size(), payloads.size());
    std::size_t next = 0;
    for (auto& message : messages) {
        // STATE messages got no payload node, so next advances only for the others and the nth
        // node stays paired with the nth non-STATE message.
        if (message.topic.rfind("spBv1.0/STATE/", 0) == 0) continue;
        // When protoc returned fewer nodes, the remaining messages keep only their topic-derived
        // fields.
        if (next >= payloadNodes.size() || next >= rawNodes.size()) break;
        const TextNode& payload = *payloadNodes[next];
        message.raw = *rawNodes[next];
        ++next;
        if (auto seq = payload.Field("seq")) message.seq = Unsigned(*seq);
        if (auto timestamp = payload.Field("timestamp")) message.timestamp = Unsigned(*timestamp);
        for (const TextNode* metric : payload.Children("metrics")) message.metrics.push_back(MetricOf(*metric));
        // The same facts by field number: seq is field 3, the metrics field 2.
        EXPECT_EQ(message.raw.Field("3"), payload.Field("seq")) << message.topic;
        EXPECT_EQ(message.raw.Children("2").size(), message.metrics.size()) << message.topic;
    }
    return messages;
}

// raw_ only grows, and decoded_ holds one message per raw entry in the same order, so
// decoded_.size() is the index of the first undecoded raw. The copy is taken under the lock and
// decoded outside it, so callbacks are not blocked while protoc runs; decoded_ itself is never
// touched by callbacks.
void SparkplugHost::DecodeFresh() {
    std::vector<Raw> fresh;
    {
        std::lock_guard lock(mutex_);
        fresh.assign(raw_.begin() + static_cast<std::ptrdiff_t>(decoded_.size()), raw_.end());
    }
    if (fresh.empty()) return;
    for (auto& message : Decode(fresh)) decoded_.push_back(std::move(message));
}

// Returns a copy, so later arrivals do not change what the caller holds.
std::vector<SpMessage> SparkplugHost::Messages() {
    DecodeFresh();
    return decoded_;
}

std::size_t SparkplugHost::Count() {
    std::lock_guard lock(mutex_);
    // Counts arrivals, decoded or not; the index equals the decoded index, so a count taken before
    // an action can serve as WaitFor's from.
    return raw_.size();
}

std::optional<SpMessage> SparkplugHost::WaitFor(const std::function<bool(const SpMessage&)>& accept, int timeoutMs,
                                                std::size_t from) {
    // looked survives the loop, so each message is tested by accept once; a from beyond the
    // current count waits until that many have arrived.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t looked = from;
    for (;;) {
        DecodeFresh();
        for (; looked < decoded_.size(); ++looked) {
            if (accept(decoded_[looked])) return decoded_[looked];
        }
        std::unique_lock lock(mutex_);
        // The deadline is checked after a scan, so a zero timeout still looks at every message
        // already there.
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        // Wakes when a raw entry beyond those scanned arrives; after a timeout the loop decodes
        // and scans once more before returning nullopt.
        changed_.wait_until(lock, until, [&] { return raw_.size() > looked; });
    }
}

void ExpectSessionRules(const std::vector<SpMessage>& messages, const std::string& node) {
    bool inSession = false;
    std::uint64_t expectedSeq = 0;
    std::optional<std::uint64_t> bdSeq;
    std::set<std::string> bornDevices;
    std::map<std::uint64_t, std::string> aliases;  // alias -> device ("" for the node's own)
    for (const auto& message : messages) {
        // Commands are sent to the node, not by it, so they take no part in its sequence.
        if (message.topic.find("/" + node) == std::string::npos || message.type == "NCMD" || message.type == "DCMD") {
            continue;
        }
        SCOPED_TRACE(message.topic + (message.seq ? " seq " + std::to_string(*message.seq) : std::string(" no seq")));
        if (message.type == "NBIRTH") {
            // A rebirth goes on in the same session, with the same bdSeq.
            if (inSession) {
                EXPECT_EQ(message.BdSeq(), bdSeq) << "a rebirth keeps the session's bdSeq";
            }
            inSession = true;
            bdSeq = message.BdSeq();
            EXPECT_TRUE(bdSeq.has_value()) << "NBIRTH without bdSeq";
            // A birth restarts the count: it carries seq 0 and the next message must carry 1;
            // devices and aliases of any earlier birth are forgotten.
            EXPECT_EQ(message.seq, std::optional<std::uint64_t>(0));
            expectedSeq = 1;
            bornDevices.clear();
            aliases.clear();
            // The node's own aliases are recorded with an empty owner, so no device may claim them
            // later in the session.
            for (const auto& metric : message.metrics) {
                if (metric.alias) {
                    EXPECT_TRUE(aliases.emplace(*metric.alias, "").second) << "alias " << *metric.alias;
                }
            }
            continue;
        }
        if (message.type == "NDEATH") {
            EXPECT_FALSE(message.seq.has_value()) << "NDEATH carries no seq";
            // A will of an earlier session may arrive before the next birth; only the session's own bdSeq ends it.
            if (inSession && message.BdSeq() == bdSeq) inSession = false;
            continue;
        }
        // ASSERT ends the whole check at the first message outside a session, since every later
        // expectation would fail with it.
        ASSERT_TRUE(inSession) << message.type << " outside a session (before NBIRTH or after NDEATH)";
        EXPECT_EQ(message.seq, std::optional<std::uint64_t>(expectedSeq));
        expectedSeq = (expectedSeq + 1) % 256;
        if (message.type == "DBIRTH") {
            // insert returns false when the device is already born and no DDEATH came between.
            EXPECT_TRUE(bornDevices.insert(message.device).second) << "a second DBIRTH without DDEATH";
            for (const auto& metric : message.metrics) {
                EXPECT_TRUE(metric.name.has_value()) << "a birth names every metric";
                EXPECT_TRUE(metric.datatype.has_value()) << "a birth gives every metric's type";
                // Without an alias, nothing below can be checked, so the check stops.
                ASSERT_TRUE(metric.alias.has_value());
                // A device born again may name its aliases again; no other may take them.
                const auto [kept, fresh] = aliases.emplace(*metric.alias, message.device);
                EXPECT_TRUE(fresh || kept->second == message.device)
                    << "alias " << *metric.alias << " of " << message.device << " and " << kept->second;
            }
        } else if (message.type == "DDATA") {
            EXPECT_TRUE(bornDevices.count(message.device)) << "DDATA before the device's DBIRTH";
            EXPECT_FALSE(message.metrics.empty()) << "DDATA with nothing in it";
            for (const auto& metric : message.metrics) {
                ASSERT_TRUE(metric.alias.has_value());
                // The alias must be owned by this very device; a node alias, owned by "", fails as
                // well.
                const auto owner = aliases.find(*metric.alias);
                EXPECT_TRUE(owner != aliases.end() && owner->second == message.device)
                    << "DDATA alias " << *metric.alias << " not born with this device";
            }
        } else if (message.type == "DDEATH") {
            // erase returns 1 only for a born device; the device may be born again, while its
            // aliases stay reserved for it.
            EXPECT_EQ(bornDevices.erase(message.device), 1U) << "DDEATH of a device not born";
        }
    }
}

}  // namespace gatewaytest
