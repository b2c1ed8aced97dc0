// The client of scripts/gateway-soak.sh: writes to the gateway over MQTT,
// watches both of its outputs as a plant's subscribers would, makes the
// network's faults, and, once everything has stopped, checks every answer
// and every value the gateway published against what the simulators held.
//
//   oxak7_gateway_soak_client run --port P --config FILE --journal FILE --seconds N [--rate 20]
//       [--sparkplug-group G] [--proxy-port-file FILE [--primary-host ID]]
//       Writes RATE times a second, round robin over the configuration's
//       writable gates, each gate's values rising (1, 2, 3, ... as the
//       format takes them), a gate's next write only once its last one is
//       answered (or 8 s have passed); every write QoS 1 with its own
//       correlation data and a response topic. Journals the writes, the
//       answers, the gates' messages and each station's _status, and what
//       the observer (bench/soak_observer.h) gets of the JSON topics and of
//       the Sparkplug group G. With --proxy-port-file it runs the fault
//       proxy to the broker (its port goes into FILE, for the gateway) and
//       the faults of bench/soak_faults.h, with ID as the primary host.
//   oxak7_gateway_soak_client check --config FILE --journal FILE --events FILE
//       [--counter STATION/GATE/MS]... [--constant STATION/GATE/VALUE]...
//       [--animated STATION/GATE]... [--protoc PATH --proto SCHEMA]
//       The events file (the script's) holds "sim STATION down|up T",
//       "broker down|up T", "gateway killed|up T", "disk full|free T" or
//       "disk skipped WHY", and "dump STATION FILE T" (a simulator's image
//       as it stopped at T). Prints the figures and exits 1 when one that
//       must be 0 is not.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config.h"
#include "gate_codec.h"
#include "plc_image.h"
#include "soak_delivery.h"
#include "soak_faults.h"
#include "soak_journal.h"
#include "soak_observer.h"
#include "soak_sparkplug_decode.h"
#include "soak_untouched.h"

namespace {

using nlohmann::json;
using oxak7::gateway::GateConfig;
using oxak7::gateway::GatewayConfig;

// Every write names this as its response topic, and the client subscribes to it on each
// connection; an answer arriving here is matched to its write by correlation data.
constexpr char kAnswerTopic[] = "oxak7-soak/answers";
// After this long a write still waiting no longer holds its gate back.
constexpr double kAnswerWaitSeconds = 8.0;

// Exits with 2, apart from the 1 that check returns when a figure is wrong.
[[noreturn]] void Fail(const std::string& why) {
    std::fprintf(stderr, "oxak7_gateway_soak_client: %s\n", why.c_str());
    std::exit(2);
}

// Loads the configuration or fails with its first error.
GatewayConfig LoadConfig(const std::string& path) {
    const auto result = oxak7::gateway::LoadConfigFile(path, {});
    if (!result.config) {
        Fail(path + ": " + (result.errors.empty() ? "not loaded" : Describe(path, result.errors[0])));
    }
    return *result.config;
}

// A writable gate and its station. `gate` points into the loaded configuration, which must outlive
// the targets.
struct Target {
    std::string station;
    const GateConfig* gate = nullptr;
    std::string Key() const { return station + "/" + gate->name; }
};

// Stations and gates in configuration order; this is the round-robin order of the writes.
std::vector<Target> WritableGates(const GatewayConfig& config) {
    std::vector<Target> targets;
    for (const auto& station : config.stations) {
        for (const auto& gate : station.gates) {
            if (gate.writable) targets.push_back({station.name, &gate});
        }
    }
    return targets;
}

// The n-th value (n from 1) a gate is given: rising, exact in its format.
double ValueOf(const GateConfig& gate, long n) {
    // Bit gates alternate: n = 1 gives 1, n = 2 gives 0.
    if (gate.format.bit) return static_cast<double>(n % 2);
    using oxak7::s5data::Format;
    const double step = gate.format.Scaled() ? gate.format.scale.factor : 1.0;
    switch (gate.format.format) {
        // KG rises by 0.25 and never wraps.
        case Format::KG: return 0.25 * static_cast<double>(n);
        // KT cycles 0.1 to 99.9: n = 1000 gives (999 mod 999) + 1 = 1, so 0.1 again.
        case Format::KT: return 0.1 * static_cast<double>((n - 1) % 999 + 1);  // 0.1 s steps, base 0.1 s
        case Format::KZ: return static_cast<double>((n - 1) % 999 + 1);
        // Other formats step by the scale factor, or by 1, plus the offset; n wraps at 30000, so n
        // = 30001 gives one step again.
        default: return step * static_cast<double>(n % 30000) + gate.format.scale.offset;
    }
}

// Bits go as JSON true or false; numbers with up to ten significant digits, so 0.1 × 3, which is
// 0.30000000000000004 in binary, goes as 0.3.
std::string PayloadOf(const GateConfig& gate, double value) {
    if (gate.format.bit) return value != 0.0 ? "true" : "false";
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

// ---- run -------------------------------------------------------------------

struct RunState {
    std::string prefix;
    SoakJournal* journal = nullptr;
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::map<std::string, double> pending;  // correlation data -> when sent
};

// Runs on every connection, reconnections included; the client is made with a clean session, so
// the subscriptions are made again each time. prefix/+/+ matches a station's gates and its
// _status, not the set topics one level deeper that the client publishes to.
void OnConnect(mosquitto* mosq, void* user, int rc, int, const mosquitto_property*) {
    auto* state = static_cast<RunState*>(user);
    // A refused connection leaves `connected` false.
    if (rc != 0) return;
    state->connected = true;
    state->journal->Line("C " + SoakStamp(SoakNow()) + " connected");
    mosquitto_subscribe_v5(mosq, nullptr, (state->prefix + "/+/+").c_str(), 1, 0, nullptr);
    mosquitto_subscribe_v5(mosq, nullptr, kAnswerTopic, 1, 0, nullptr);
}

// From here on the main loop counts its turns as skipped until OnConnect runs again.
void OnDisconnect(mosquitto*, void* user, int, const mosquitto_property*) {
    auto* state = static_cast<RunState*>(user);
    state->connected = false;
    state->journal->Line("C " + SoakStamp(SoakNow()) + " disconnected");
}

// Journals answers as A lines, gate messages as G (live) or g (retained copy), and each station's
// _status as an S line, each stamped on arrival; every other topic is dropped.
void OnMessage(mosquitto*, void* user, const mosquitto_message* message, const mosquitto_property* props) {
    auto* state = static_cast<RunState*>(user);
    const double t = SoakNow();
    const std::string topic = message->topic;
    const std::string payload(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    if (topic == kAnswerTopic) {
        void* data = nullptr;
        uint16_t length = 0;
        std::string id = "?";
        // An answer without correlation data keeps the id "?", which check matches to no write.
        // The value read is a copy the caller must free.
        if (mosquitto_property_read_binary(props, MQTT_PROP_CORRELATION_DATA, &data, &length, false) != nullptr) {
            id.assign(static_cast<const char*>(data), length);
            free(data);
        }
        {
            // Removing the id frees the gate for its next write; an id not pending is left as it
            // is.
            std::lock_guard lock(state->mutex);
            state->pending.erase(id);
        }
        // Reparsing and dumping puts the answer on one journal line whatever its layout; the parse
        // does not throw on bad JSON.
        state->journal->Line("A " + id + " " + SoakStamp(t) + " " + json::parse(payload, nullptr, false).dump());
        return;
    }
    // <prefix>/<station>/<gate or _status>
    const std::string rest = topic.substr(state->prefix.size() + 1);
    const auto slash = rest.find('/');
    if (slash == std::string::npos) return;
    const std::string station = rest.substr(0, slash), name = rest.substr(slash + 1);
    if (name == "_status") {
        state->journal->Line("S " + SoakStamp(t) + " " + station + " " + payload);
    } else if (!name.empty() && name[0] != '_') {
        const json value = json::parse(payload, nullptr, false);
        // Non-object payloads are dropped.
        if (value.is_object())
            // "g": a copy from the broker's retained store, got on subscribing.
            state->journal->Line((message->retain ? "g " : "G ") + SoakStamp(t) + " " + station + " " + name + " " +
                                 value.dump());
    }
}

// Writes at `rate` a second for `seconds`, journaling each, then waits for the last answers, stops
// the faults and the observer, and closes the connection. A missing required option throws from
// at(), which main reports.
int Run(const std::map<std::string, std::string>& options) {
    const GatewayConfig config = LoadConfig(options.at("--config"));
    const std::vector<Target> targets = WritableGates(config);
    if (targets.empty()) Fail("no writable gate in the configuration");
    const double seconds = std::stod(options.at("--seconds"));
    const double rate = options.count("--rate") ? std::stod(options.at("--rate")) : 20.0;
    SoakJournal journal(options.at("--journal"));
    RunState state;
    state.prefix = config.broker.prefix;
    state.journal = &journal;

    mosquitto_lib_init();
    const int brokerPort = std::stoi(options.at("--port"));
    SoakObserver observer;
    observer.port = brokerPort;
    observer.prefix = config.broker.prefix;
    observer.sparkplugGroup = options.count("--sparkplug-group") ? options.at("--sparkplug-group") : "";
    observer.journal = &journal;
    // The observer subscribes on its own to the JSON topics and the Sparkplug group, writing to
    // the same journal.
    if (!StartObserver(observer)) Fail("the observer did not subscribe");
    // The gateway reaches the broker through the fault proxy; the script
    // waits for its port.
    std::optional<TcpFaultProxy> proxy;
    std::atomic<bool> faultsStop{false};
    std::thread faults;
    if (options.count("--proxy-port-file")) {
        // The proxy forwards to the broker's port.
        proxy.emplace(brokerPort);
        SoakFaultPlan plan;
        plan.brokerPort = brokerPort;
        plan.primaryHost = options.count("--primary-host") ? options.at("--primary-host") : "";
        plan.seconds = seconds;
        // The thread takes the plan by copy and proxy, journal and faultsStop by reference; it is
        // joined before Run returns.
        faults = std::thread([&, plan] { RunSoakFaults(*proxy, plan, journal, faultsStop); });
        // Written only once the proxy listens and the faults run; the script waits for this file.
        std::ofstream(options.at("--proxy-port-file")) << proxy->Port() << '\n';
    }
    // `&state` is the user pointer each callback receives.
    mosquitto* mosq = mosquitto_new("oxak7-soak-client", true, &state);
    mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_connect_v5_callback_set(mosq, OnConnect);
    mosquitto_disconnect_v5_callback_set(mosq, OnDisconnect);
    mosquitto_message_v5_callback_set(mosq, OnMessage);
    // Reconnects after 1 s every time, without back-off.
    mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    // Keepalive 10 s; connect_async returns before the connection is made, and OnConnect later
    // sets `connected`.
    if (mosquitto_connect_async(mosq, "127.0.0.1", brokerPort, 10) != MOSQ_ERR_SUCCESS) {
        Fail("cannot connect to the broker");
    }
    // Starts the network thread, which runs the callbacks and the reconnections.
    mosquitto_loop_start(mosq);

    std::map<std::string, long> written;        // gate -> writes so far
    std::map<std::string, std::string> lastId;  // gate -> correlation data of its last write
    // At the default rate of 20, one turn every 50 ms.
    const auto period = std::chrono::duration<double>(1.0 / rate);
    const double start = SoakNow();
    auto next = std::chrono::steady_clock::now();
    long id = 0;
    std::size_t turn = 0;
    long skipped = 0;
    while (SoakNow() - start < seconds) {
        // Each turn is set from the last target, not from now, so a late turn does not shift the
        // ones after it; when behind, sleep_until returns at once and turns follow back to back.
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
        // Turns while disconnected are counted, not made up.
        if (!state.connected) {
            ++skipped;
            continue;
        }
        // The next gate in turn whose last write is answered or given up.
        const double now = SoakNow();
        std::optional<std::size_t> chosen;
        // At most one pass over all gates, starting at `turn`; the first free gate is chosen.
        for (std::size_t k = 0; k < targets.size() && !chosen; ++k) {
            const std::size_t i = (turn + k) % targets.size();
            const std::string key = targets[i].Key();
            std::lock_guard lock(state.mutex);
            // A gate never written looks up an empty id, which is never pending, so it is free.
            const auto pending = state.pending.find(lastId[key]);
            // A write sent at 100.0 and still pending at 108.5, for instance, no longer holds its
            // gate.
            if (pending == state.pending.end() || now - pending->second > kAnswerWaitSeconds) chosen = i;
        }
        if (!chosen) {
            ++skipped;
            continue;
        }
        // The next search starts after the chosen gate, so all gates take turns.
        turn = *chosen + 1;
        const Target& target = targets[*chosen];
        const std::string key = target.Key();
        // Each gate counts its own writes from 1, which gives its rising values.
        const long n = ++written[key];
        const double value = ValueOf(*target.gate, n);
        // w1, w2, ..., unique through the run; check pairs answers with writes by it.
        const std::string correlation = "w" + std::to_string(++id);
        const std::string payload = PayloadOf(*target.gate, value);
        const std::string topic = state.prefix + "/" + target.station + "/" + target.gate->name + "/set";
        mosquitto_property* props = nullptr;
        mosquitto_property_add_string(&props, MQTT_PROP_RESPONSE_TOPIC, kAnswerTopic);
        mosquitto_property_add_binary(&props, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                      static_cast<uint16_t>(correlation.size()));
        {
            std::lock_guard lock(state.mutex);
            // Recorded before the publish, so an answer's erase on the network thread always finds
            // it.
            state.pending[correlation] = now;
            lastId[key] = correlation;
        }
        // Journaled before it goes: its answer may come before the publish returns.
        journal.Line("W " + correlation + " " + SoakStamp(now) + " " + key + " " + payload);
        const int rc = mosquitto_publish_v5(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), 1, false, props);
        // The properties are freed here by the caller.
        mosquitto_property_free_all(&props);
        // A publish that fails is journaled as N; its id stays pending until given up.
        if (rc != MOSQ_ERR_SUCCESS) journal.Line("N " + correlation + " " + SoakStamp(SoakNow()) + " not sent");
    }
    // The last answers.
    for (int i = 0; i < 100; ++i) {
        {
            // Up to 100 checks 100 ms apart, about 10 s, for answers still pending.
            std::lock_guard lock(state.mutex);
            if (state.pending.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The fault thread sees the flag and ends; joining waits for it.
    faultsStop = true;
    if (faults.joinable()) faults.join();
    StopObserver(observer);
    // The stamp on the E line is what check reads as the client's end.
    journal.Line("E " + SoakStamp(SoakNow()) + " " + std::to_string(id) + " writes, " + std::to_string(skipped) +
                 " turns without a write");
    // Flushed before the connection and the library are torn down.
    journal.Flush();
    mosquitto_disconnect_v5(mosq, 0, nullptr);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    std::printf("%ld writes sent, %ld turns without a write (broker away or every gate waiting)\n", id, skipped);
    return 0;
}

// ---- check -----------------------------------------------------------------

struct Write {
    // One write from the journal with its first answer.
    std::string id, key;
    double sent = 0.0;
    double value = 0.0;
    std::size_t index = 0;  // in the gate's writes
    bool answered = false;
    double answeredAt = 0.0;
    // Set from the first answer only; later ones only raise `answers`.
    json answer;
    int answers = 0;
};

struct GateMessage {
    // When the client received the message.
    double at = 0.0;
    std::string quality;
    json value;
    double readAt = 0.0;  // the value's ts
    bool retainedCopy = false;
};

struct Window {
    // A span of time; `to` stays 1e300 while no end has been seen.
    double from = 0.0, to = 0.0;
};

// Seconds since the epoch of a time written as YYYY-MM-DDTHH:MM:SS.mmmZ; timegm reads the fields
// as UTC. Text of any other form gives 0.0.
double ParseIso(const std::string& text) {
    std::tm tm{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &ms) != 7) {
        return 0.0;
    }
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return static_cast<double>(timegm(&tm)) + ms / 1000.0;
}

// How an answer that is not ok says whether the PLC may hold the value.
bool SaysNotWritten(const json& answer) {
    // True unless the error starts with "written" or mentions "first word only"; an answer without
    // "error" counts as not written.
    const std::string error = answer.value("error", "");
    return error.rfind("written", 0) != 0 && error.find("first word only") == std::string::npos;
}

// Equal within a millionth of |b|, or within 1e-6 when |b| is below 1: Same(1000.0005, 1000)
// holds, since the difference 0.0005 is under the allowance 0.001.
bool Same(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

// The check's counts; `details` keeps examples for the report.
struct Figures {
    long writes = 0, ok = 0, refused = 0, unanswered = 0, doubleAnswers = 0;
    std::map<std::string, long> refusals;  // by reason
    long wrongAnswers = 0, wrongPublished = 0, unwrittenInPlc = 0;
    long okNotInPlc = 0, refusedInPlc = 0, unansweredInPlc = 0;
    long goodWhileSilent = 0, onlineWhileSilent = 0, silencesJudged = 0, silences = 0;
    long checkpoints = 0, gatesChecked = 0, messages = 0;
    std::vector<std::string> details;
};

// Only the first 40 details are kept.
void Detail(Figures& f, const std::string& text) {
    if (f.details.size() < 40) f.details.push_back(text);
}

// The error up to its first ':', ';' or '(': "timeout: no answer" gives "timeout"; text without
// them is kept whole.
std::string ReasonOf(const std::string& error) {
    const auto cut = error.find_first_of(":;(");
    return error.substr(0, cut == std::string::npos ? error.size() : cut);
}

// Splits STATION/GATE at the first slash; the gate part keeps any further slashes.
std::pair<std::string, std::string> Split(const std::string& key) {
    const auto slash = key.find('/');
    return {key.substr(0, slash), key.substr(slash + 1)};
}

// Reads the journal and the events, then checks answers, published values, the stopped simulators'
// images, the silences, delivery on both outputs and words changed unasked; prints the figures and
// returns 1 when any that must be zero is not.
int Check(const std::map<std::string, std::string>& options, const std::multimap<std::string, std::string>& many) {
    const GatewayConfig config = LoadConfig(options.at("--config"));
    std::map<std::string, const GateConfig*> gates;
    std::map<std::string, const oxak7::gateway::StationConfig*> stations;
    for (const auto& station : config.stations) {
        stations[station.name] = &station;
        for (const auto& gate : station.gates) gates[station.name + "/" + gate.name] = &gate;
    }

    // The journal.
    std::vector<Write> writes;
    // Correlation id to index in `writes`; byGate maps a gate's key to the indices of its writes
    // in sending order.
    std::map<std::string, std::size_t> byId;
    std::map<std::string, std::vector<std::size_t>> byGate;
    std::map<std::string, std::vector<GateMessage>> messages;
    std::map<std::string, std::vector<std::pair<double, std::string>>> statuses;
    std::ifstream journal(options.at("--journal"));
    if (!journal) Fail("cannot read the journal");
    Figures f;
    std::vector<SoakReading> jsonReadings;
    std::vector<SoakRetainedSample> retainedSamples;
    std::vector<SoakSparkplugMessage> sparkplugMessages;
    std::map<std::string, long> faults;  // by kind, the client's and the script's
    double clientEnd = 0.0;
    std::vector<Window> linkDisturbed;  // the proxy's freezes and delays
    // Each line begins with its kind: W write, A answer, G or g gate message, S status, J and R
    // the observer's readings and retained samples, P a Sparkplug message, F a fault, E the
    // client's end.
    for (std::string line; std::getline(journal, line);) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "W") {
            Write w;
            std::string payload;
            in >> w.id >> w.sent >> w.key >> payload;
            // The payload is true, false or a number, as PayloadOf wrote it.
            w.value = payload == "true" ? 1.0 : payload == "false" ? 0.0 : std::stod(payload);
            // The write's position among its gate's writes, from 1, in journal order.
            w.index = byGate[w.key].size() + 1;
            byId[w.id] = writes.size();
            byGate[w.key].push_back(writes.size());
            writes.push_back(w);
        } else if (kind == "A") {
            std::string id, rest;
            double at = 0.0;
            in >> id >> at;
            std::getline(in, rest);
            const auto found = byId.find(id);
            // Answers to ids never written, "?" among them, are skipped.
            if (found == byId.end()) continue;
            Write& w = writes[found->second];
            // A second answer to one write is counted and otherwise ignored.
            if (++w.answers > 1) {
                ++f.doubleAnswers;
                continue;
            }
            w.answered = true;
            w.answeredAt = at;
            w.answer = json::parse(rest, nullptr, false);
        } else if (kind == "G" || kind == "g") {
            GateMessage m;
            m.retainedCopy = kind == "g";
            std::string station, gate, rest;
            in >> m.at >> station >> gate;
            std::getline(in, rest);
            const json payload = json::parse(rest, nullptr, false);
            if (!payload.is_object()) continue;
            m.quality = payload.value("quality", "");
            m.value = payload.value("value", json());
            // The value's ts, the time of its reading, in seconds; 0 when missing.
            m.readAt = ParseIso(payload.value("ts", ""));
            messages[station + "/" + gate].push_back(m);
        } else if (kind == "S") {
            double at = 0.0;
            std::string station, status;
            in >> at >> station >> status;
            statuses[station].push_back({at, status});
        } else if (kind == "J") {
            SoakReading r;
            std::string station, gate, retained, rest;
            in >> r.at >> station >> gate >> r.stream >> retained;
            std::getline(in, rest);
            const json payload = json::parse(rest, nullptr, false);
            if (!payload.is_object()) continue;
            r.key = station + "/" + gate;
            r.retainedCopy = retained == "1";
            r.good = payload.value("quality", "") == "good";
            r.readAt = ParseIso(payload.value("ts", ""));
            const json value = payload.value("value", json());
            // Numbers and booleans both give a number, true as 1.
            r.hasNumber = value.is_number() || value.is_boolean();
            if (value.is_number()) r.number = value.get<double>();
            if (value.is_boolean()) r.number = value.get<bool>() ? 1.0 : 0.0;
            jsonReadings.push_back(r);
        } else if (kind == "R") {
            SoakRetainedSample sample;
            std::string station, gate, rest;
            in >> sample.at >> station >> gate;
            std::getline(in, rest);
            const json payload = json::parse(rest, nullptr, false);
            if (!payload.is_object()) continue;
            sample.key = station + "/" + gate;
            sample.readAt = ParseIso(payload.value("ts", ""));
            retainedSamples.push_back(sample);
        } else if (kind == "P") {
            SoakSparkplugMessage m;
            std::string hex;
            in >> m.at >> m.topic >> hex;
            // The payload comes as hex, two digits to a byte; an odd last digit is dropped.
            for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
                m.payload += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            }
            sparkplugMessages.push_back(m);
        } else if (kind == "F") {
            double at = 0.0;
            std::string what;
            in >> at >> what;
            ++faults[what];
            // A freeze or late acknowledgements open a window; a thaw, a drop or acknowledgements
            // on time close the last one, and only that one.
            if (what == "link-freeze" || what == "acks-late") linkDisturbed.push_back({at, 1e300});
            if ((what == "link-thaw" || what == "link-drop" || what == "acks-on-time") && !linkDisturbed.empty()) {
                linkDisturbed.back().to = at;
            }
        } else if (kind == "E") {
            in >> clientEnd;
        }
    }

    // The events.
    std::map<std::string, std::vector<Window>> silent;  // station -> its simulator's down windows
    // Each simulator's start times, which tell where its counters began.
    std::map<std::string, std::vector<double>> simStarts;
    std::vector<Window> brokerDown;
    // A simulator's image file and the time it stopped.
    struct Dump {
        std::string station, file;
        double at;
    };
    std::vector<Dump> dumps;
    std::ifstream events(options.at("--events"));
    if (!events) Fail("cannot read the events");
    double runEnd = 0.0;
    std::string diskSkipped;
    std::vector<std::pair<double, double>> gatewayKilled;
    for (std::string line; std::getline(events, line);) {
        std::istringstream in(line);
        std::string kind, a, b;
        double at = 0.0;
        in >> kind;
        if (kind == "sim") {
            in >> a >> b >> at;
            if (b == "down") silent[a].push_back({at, 1e300});
            // runEnd stays 0 until the "end" line is read, so stops after it, the run's closing
            // ones, are not counted as faults.
            if (b == "down" && runEnd == 0.0) ++faults["simulator-stopped"];
            if (b == "up") {
                // "up" closes the last window only while it is open.
                if (!silent[a].empty() && silent[a].back().to > 1e299) silent[a].back().to = at;
                simStarts[a].push_back(at);
            }
        } else if (kind == "broker") {
            in >> b >> at;
            if (b == "down") brokerDown.push_back({at, 1e300});
            if (b == "up" && !brokerDown.empty() && brokerDown.back().to > 1e299) brokerDown.back().to = at;
            if (b == "down" && runEnd == 0.0) ++faults["broker-stopped"];
        } else if (kind == "gateway") {
            // While the gateway is away the client hears nothing of it, as
            // while the broker is.
            in >> b >> at;
            // A killed gateway opens a window like the broker's, and one of its own for the
            // delivery check.
            if (b == "killed") brokerDown.push_back({at, 1e300});
            if (b == "up" && !brokerDown.empty() && brokerDown.back().to > 1e299) brokerDown.back().to = at;
            if (b == "killed") ++faults["gateway-killed"];
            if (b == "killed") gatewayKilled.emplace_back(at, 1e300);
            if (b == "up" && !gatewayKilled.empty() && gatewayKilled.back().second > 1e299) {
                gatewayKilled.back().second = at;
            }
        } else if (kind == "disk") {
            in >> b;
            ++faults["disk-" + b];
            // The rest of the line, with its leading space, is the reason printed below.
            if (b == "skipped") std::getline(in, diskSkipped);
        } else if (kind == "dump") {
            Dump d;
            in >> d.station >> d.file >> d.at;
            dumps.push_back(d);
        } else if (kind == "end") {
            in >> runEnd;
        }
    }

    // 1. Every answer: ok ones hold the value asked for.
    for (const Write& w : writes) {
        ++f.writes;
        if (!w.answered) {
            ++f.unanswered;
            continue;
        }
        // An ok answer must carry a number equal to what was written; a missing value reads as
        // null and counts as wrong.
        if (w.answer.value("ok", false)) {
            ++f.ok;
            const json& held = w.answer.contains("value") ? w.answer["value"] : json();
            if (!held.is_number() || !Same(held.get<double>(), w.value)) {
                ++f.wrongAnswers;
                Detail(f, "ok answer with another value: " + w.id + " " + w.key + " asked " + std::to_string(w.value) +
                              ", answer " + w.answer.dump());
            }
        } else {
            ++f.refused;
            // Refusals are grouped by ReasonOf their error.
            ++f.refusals[ReasonOf(w.answer.value("error", "?"))];
        }
    }

    // 2. Every value published as good is one the PLC held.
    std::map<std::string, double> counterMs, constant;
    // Each repeated option is STATION/GATE/NUMBER; --animated has no number and is used only for
    // the words changed unasked.
    for (const auto& [name, value] : many) {
        std::istringstream in(value);
        std::string station, gate, number;
        std::getline(in, station, '/');
        std::getline(in, gate, '/');
        std::getline(in, number);
        if (name == "--animated") continue;
        (name == "--counter" ? counterMs : constant)[station + "/" + gate] = std::stod(number);
    }
    // Until what was held up has come through and the gateway's next round said the present.
    const auto linkDisturbedAt = [&](double at) {
        for (const Window& w : linkDisturbed) {
            if (at >= w.from && at <= w.to + 5.0) return true;
        }
        return false;
    };
    // False when any broker or gateway absence overlaps the span: an absence from 10 to 20 against
    // a span from 15 to 30 does.
    const auto brokerUpThrough = [&](double from, double to) {
        for (const Window& w : brokerDown) {
            if (w.from < to && w.to > from) return false;
        }
        return true;
    };
    for (const auto& [key, list] : messages) {
        const auto gate = gates.find(key);
        if (gate == gates.end()) continue;
        const auto [station, name] = Split(key);
        for (const GateMessage& m : list) {
            ++f.messages;
            // Only good numeric values are checked; bits arrive as JSON booleans and are skipped
            // here.
            if (m.quality != "good" || !m.value.is_number()) continue;
            const double value = m.value.get<double>();
            bool possible = true;
            // A writable gate may show 0, taken as its value before any write, or the value of any
            // write sent by the time the message arrived.
            if (gate->second->writable) {
                possible = Same(value, 0.0);
                for (const std::size_t i : byGate[key]) {
                    if (writes[i].sent <= m.at && Same(writes[i].value, value)) possible = true;
                }
            } else if (constant.count(key)) {
                possible = Same(value, constant[key]);
            } else if (counterMs.count(key)) {
                // The simulator's counter from its last start before the read.
                double started = 0.0;
                // The last start at or before the read.
                for (const double s : simStarts[station]) {
                    if (s <= m.readAt) started = s;
                }
                const double step = counterMs[key] / 1000.0;
                // The counter counts steps from its start; the range allows 1.5 s and one step
                // behind and one step ahead. With 500 ms steps and a read 10 s after the start,
                // values 16 to 21 pass.
                const double low = std::floor((m.readAt - 1.5 - started) / step) - 1;
                const double high = std::floor((m.readAt - started) / step) + 1;
                possible = value >= low && value <= high;
            }
            if (!possible) {
                ++f.wrongPublished;
                Detail(f,
                       "published as good but never held: " + key + " = " + m.value.dump() + " at " + SoakStamp(m.at));
            }
        }
    }

    // 3. The simulators' images at each stop against the answers.
    for (const Dump& d : dumps) {
        oxak7::sim::PlcImage image;
        try {
            image = oxak7::sim::LoadImageFile(d.file);
        } catch (const std::exception& error) {
            // An image that cannot be loaded ends the check with 2.
            Fail(error.what());
        }
        ++f.checkpoints;
        const auto station = stations.find(d.station);
        if (station == stations.end()) continue;
        for (const auto& gate : station->second->gates) {
            // Only writable word gates are compared.
            if (!gate.writable || gate.format.bit) continue;
            const std::string key = d.station + "/" + gate.name;
            const auto* block = image.Block(static_cast<std::uint8_t>(gate.address.db));
            if (block == nullptr) continue;
            std::vector<std::uint16_t> words;
            // The format's words from the gate's address on, through the block's address mapping.
            for (int i = 0; i < gate.format.Words(); ++i) {
                words.push_back(image.Word(oxak7::sim::PlcImage::AddressOf(*block, gate.address.word + i)));
            }
            oxak7::gateway::GateValue held;
            std::string error;
            // Words that do not decode are not judged.
            if (!Decode(gate.format, gate.address.bit, words, held, error)) continue;
            ++f.gatesChecked;
            // The last write that put this value there: sent before the stop,
            // or just after it while the signal was on its way.
            const Write* last = nullptr;
            for (const std::size_t i : byGate[key]) {
                // The latest write of the held value sent before the stop plus 1 s; later matches
                // replace earlier ones.
                if (writes[i].sent < d.at + 1.0 && Same(writes[i].value, held.number)) last = &writes[i];
            }
            // 0 needs no write; any other value must have one.
            if (last == nullptr && !Same(held.number, 0.0)) {
                ++f.unwrittenInPlc;
                Detail(f, key + " holds " + std::to_string(held.number) + " at " + SoakStamp(d.at) + ", never written");
                continue;
            }
            // Writes after this index came too late to be held.
            const std::size_t inPlc = last != nullptr ? last->index : 0;
            // Refused with an error that SaysNotWritten, yet its value is there.
            if (last != nullptr && last->answered && !last->answer.value("ok", false) && SaysNotWritten(last->answer)) {
                ++f.refusedInPlc;
                Detail(f, "refused but in the PLC at " + SoakStamp(d.at) + ": " + last->id + " " + key + " " +
                              last->answer.dump());
            }
            // Counted apart; these do not fail the check.
            if (last != nullptr && !last->answered) ++f.unansweredInPlc;
            for (const std::size_t i : byGate[key]) {
                const Write& w = writes[i];
                // If the PLC holds write 3's value and write 5 was answered ok before the stop,
                // write 5 is counted, and so is write 4 if it too was answered ok.
                if (w.index > inPlc && w.answered && w.answeredAt < d.at && w.answer.value("ok", false)) {
                    ++f.okNotInPlc;
                    Detail(f, "answered ok but not in the PLC at " + SoakStamp(d.at) + ": " + w.id + " " + key + " " +
                                  std::to_string(w.value) + " (the PLC holds " + std::to_string(held.number) + ")");
                }
            }
        }
    }

    // 4. No gate good, no station online, while its simulator is away. A
    // silence is judged at its end when the broker was up through its last
    // 5 s (the gateway had time to say it, the client to hear it).
    constexpr double kNotice = 3.0;  // a round, its time-outs and the publish
    std::vector<double> noticed;     // per silence: until the last gate of the station was no longer good
    // Every down window of every simulator.
    for (const auto& [station, windows] : silent) {
        for (const Window& w : windows) {
            ++f.silences;
            // The simulators' stop at the end is no silence; one the broker
            // was away for is not measured (the client could not hear).
            const bool measured = !(runEnd > 0 && w.from > runEnd) && brokerUpThrough(w.from, w.to);
            double latest = 0.0;
            for (const auto& [key, list] : messages) {
                if (Split(key).first != station) continue;
                double until = w.to - w.from;  // good to the end, unless a message says otherwise
                bool wasGood = false;
                for (const GateMessage& m : list) {
                    // The last message at or before the silence tells whether the gate was good
                    // when it began; a gate not good then needs no notice.
                    if (m.at <= w.from) wasGood = m.quality == "good";
                }
                if (!wasGood) continue;
                for (const GateMessage& m : list) {
                    // The first message inside the window that is not good.
                    if (m.at > w.from && m.at < w.to && m.quality != "good") {
                        until = m.at - w.from;
                        break;
                    }
                }
                // The station's time is its slowest gate's.
                latest = std::max(latest, until);
            }
            if (measured) noticed.push_back(latest);
            for (const auto& [key, list] : messages) {
                if (Split(key).first != station) continue;
                for (const GateMessage& m : list) {
                    // A reading from before the silence that the link's fault held up says nothing
                    // of the present: its ts is old.
                    const bool heldUp = m.readAt < w.from + 0.5 && linkDisturbedAt(m.at);
                    // A retained copy is what the broker kept (it keeps its store across its restarts),
                    // not what the gateway says now.
                    const bool heardWhileSilent = m.at > w.from + kNotice && m.at < w.to && !heldUp && !m.retainedCopy;
                    // A good message whose ts falls inside the silence, half a second past its
                    // start, is wrong however late it arrives.
                    const bool readWhileSilent = m.readAt > w.from + 0.5 && m.readAt < w.to;
                    if (m.quality == "good" && (heardWhileSilent || readWhileSilent)) {
                        ++f.goodWhileSilent;
                        Detail(f, "good while the simulator was away: " + key + " at " + SoakStamp(m.at) + " read " +
                                      SoakStamp(m.readAt) + " (away " + SoakStamp(w.from) + " to " + SoakStamp(w.to) +
                                      ")");
                    }
                }
            }
            // Judged at the end of the silence, or at the run's end when that comes first.
            const double judged = std::min(w.to, runEnd > 0 ? runEnd : w.to);
            // Silences shorter than kNotice + 1 = 4 s, or with the broker away in the 5 s before
            // the judging time, are not judged.
            if (judged - w.from < kNotice + 1 || !brokerUpThrough(judged - 5.0, judged)) continue;
            ++f.silencesJudged;
            for (const auto& [key, list] : messages) {
                if (Split(key).first != station) continue;
                const GateMessage* last = nullptr;
                for (const GateMessage& m : list) {
                    // The last message before the judging time.
                    if (m.at < judged) last = &m;
                }
                if (last != nullptr && last->quality == "good") {
                    ++f.goodWhileSilent;
                    Detail(f, "still good at the end of a silence: " + key + " at " + SoakStamp(judged));
                }
            }
            std::string status;
            // Likewise the station's last status before it.
            for (const auto& [at, text] : statuses[station]) {
                if (at < judged) status = text;
            }
            if (status == "online") {
                ++f.onlineWhileSilent;
                Detail(f, "station " + station + " online at the end of a silence at " + SoakStamp(judged));
            }
        }
    }

    // 5. Delivery on both outputs, of every counter step either carried.
    SoakStepPlan plan;
    // Only --counter gates are followed for delivery, each with its step in seconds.
    for (const auto& [key, ms] : counterMs) {
        plan.counters.push_back(key);
        plan.stepSeconds[key] = ms / 1000.0;
    }
    // A gateway started again polls once it has opened its ports: a few seconds.
    for (const auto& [killed, up] : gatewayKilled) plan.gatewayAway.emplace_back(killed, up + 3.0);
    plan.simStarts = simStarts;
    plan.judgedUntil = clientEnd - 5.0;  // the last readings may still be on their way
    // Sparkplug decoding works in the journal's folder, or in "." when the path has none.
    std::string scratch = std::filesystem::path(options.at("--journal")).parent_path().string();
    if (scratch.empty()) scratch = ".";
    // Decoded only with --protoc, which then needs --proto as well; otherwise empty figures.
    const SoakSparkplugDecoded sparkplug =
        options.count("--protoc")
            ? DecodeSparkplug(sparkplugMessages, options.at("--protoc"), options.at("--proto"), scratch)
            : SoakSparkplugDecoded{};
    // Compares the JSON readings, the decoded Sparkplug readings and the retained samples against
    // the plan, giving the counts printed below.
    const SoakDeliveryFigures delivery = CheckDelivery(jsonReadings, sparkplug.readings, retainedSamples, plan);

    // 6. Writes not meant: the images' words no one asked to change.
    SoakUntouchedFigures untouched;
    // STATION/GATE keys of gates allowed to change.
    std::set<std::string> animated;
    for (const auto& [name, value] : many) {
        if (name == "--animated") animated.insert(value);
    }
    for (const Dump& d : dumps) {
        const auto station = stations.find(d.station);
        if (station == stations.end()) continue;
        // Each image is loaded again and its words compared against what the station's gates
        // allow.
        CountWordsChangedUnasked(*station->second, animated, oxak7::sim::LoadImageFile(d.file), d.file, untouched);
    }

    std::printf("faults (each begun while the run went on)\n");
    for (const auto& [kind, count] : faults) std::printf("  %-40s %ld\n", kind.c_str(), count);
    if (!diskSkipped.empty()) std::printf("  disk full skipped:%s\n", diskSkipped.c_str());
    std::printf("delivery of the counters' steps (read until %s)   JSON  Sparkplug\n",
                SoakStamp(plan.judgedUntil).c_str());
    std::printf("  readings received                        %7ld %7ld\n", delivery.json.readings,
                delivery.sparkplug.readings);
    std::printf("  steps carried (of %ld read)               %7ld %7ld\n", delivery.stepsRead, delivery.json.steps,
                delivery.sparkplug.steps);
    std::printf("  steps read but never delivered           %7ld %7ld\n", delivery.json.neverDelivered,
                delivery.sparkplug.neverDelivered);
    std::printf("  out of order within a gate               %7ld %7ld\n", delivery.json.outOfOrder,
                delivery.sparkplug.outOfOrder);
    std::printf("  retained live topic stepping back        %7ld       -\n", delivery.json.retainedSteppedBack);
    std::printf("  duplicates (further copies of a step)    %7ld %7ld\n", delivery.json.duplicates,
                delivery.sparkplug.duplicates);
    std::printf("    of them the same reading again         %7ld %7ld\n", delivery.json.sameReadingAgain,
                delivery.sparkplug.sameReadingAgain);
    std::printf("  steps inside a run on neither output     %ld (%ld made while the gateway was killed)\n",
                delivery.seenOnNeither, delivery.ofThemGatewayAway);
    std::printf("  retained samples (new subscribers)       %zu\n", retainedSamples.size());
    std::printf("  Sparkplug messages %ld (births %ld, data %ld, device deaths %ld), unknown aliases %ld%s%s\n",
                sparkplug.messages, sparkplug.births, sparkplug.data, sparkplug.deaths, sparkplug.unknownAliases,
                sparkplug.problem.empty() ? "" : "; ", sparkplug.problem.c_str());
    for (const auto& detail : delivery.details) std::printf("  %s\n", detail.c_str());
    std::printf("writes not meant: words changed no client wrote %ld (of %ld compared in %ld images)\n",
                untouched.wordsChanged, untouched.wordsCompared, untouched.images);
    for (const auto& detail : untouched.details) std::printf("  %s\n", detail.c_str());
    std::printf("writes sent                                %ld\n", f.writes);
    std::printf("  answered ok                              %ld\n", f.ok);
    std::printf("  answered refused                         %ld\n", f.refused);
    for (const auto& [reason, count] : f.refusals) std::printf("    %-38s %ld\n", reason.c_str(), count);
    std::printf("  not answered                             %ld\n", f.unanswered);
    std::printf("  answered twice                           %ld\n", f.doubleAnswers);
    std::printf("gate messages                              %ld\n", f.messages);
    std::printf("image checkpoints (simulator stops)        %ld (%ld gate values)\n", f.checkpoints, f.gatesChecked);
    std::printf("silences of a simulator                    %ld (%ld judged at their end)\n", f.silences,
                f.silencesJudged);
    // The three counts of values that no write or counter explains.
    const long wrong = f.wrongAnswers + f.wrongPublished + f.unwrittenInPlc;
    std::printf("wrong values                               %ld (answers %ld, published %ld, in the PLC %ld)\n", wrong,
                f.wrongAnswers, f.wrongPublished, f.unwrittenInPlc);
    std::printf("writes answered ok that are not in the PLC %ld\n", f.okNotInPlc);
    std::printf("writes in the PLC that were answered refused %ld\n", f.refusedInPlc);
    std::printf("  (writes in the PLC that got no answer    %ld)\n", f.unansweredInPlc);
    std::printf("gates good while their station was silent  %ld\n", f.goodWhileSilent);
    // Sorted for the median, element size/2, and the largest.
    if (!noticed.empty()) {
        std::sort(noticed.begin(), noticed.end());
        // Silences noticed later than kNotice seconds.
        const long late = std::count_if(noticed.begin(), noticed.end(), [](double s) { return s > kNotice; });
        std::printf(
            "  until every gate of a silent station said so: median %.1f s, most %.1f s; "
            "later than %.0f s in %ld of %zu silences with the broker up throughout\n",
            noticed[noticed.size() / 2], noticed.back(), kNotice, late, noticed.size());
    }
    std::printf("  (station online while silent             %ld)\n", f.onlineWhileSilent);
    for (const auto& detail : f.details) std::printf("  %s\n", detail.c_str());
    // Refusals and unanswered writes do not fail the check; every count listed here must be zero
    // and the Sparkplug decoding must report no problem.
    const bool clean = wrong == 0 && f.okNotInPlc == 0 && f.refusedInPlc == 0 && f.goodWhileSilent == 0 &&
                       f.onlineWhileSilent == 0 && f.doubleAnswers == 0 && delivery.json.neverDelivered == 0 &&
                       delivery.sparkplug.neverDelivered == 0 && delivery.json.outOfOrder == 0 &&
                       delivery.sparkplug.outOfOrder == 0 && delivery.json.retainedSteppedBack == 0 &&
                       untouched.wordsChanged == 0 && sparkplug.problem.empty();
    return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) Fail("usage: oxak7_gateway_soak_client run|check --option value ...");
    const std::string mode = argv[1];
    std::map<std::string, std::string> options;
    std::multimap<std::string, std::string> many;
    // Options are read as name-value pairs; a trailing name without a value is dropped, and a
    // repeated single option keeps its last value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        if (name == "--counter" || name == "--constant" || name == "--animated") {
            many.emplace(name, argv[i + 1]);
        } else {
            options[name] = argv[i + 1];
        }
    }
    // A required option missing throws std::out_of_range from map::at, reported here; Fail exits
    // 2.
    try {
        if (mode == "run") return Run(options);
        if (mode == "check") return Check(options, many);
    } catch (const std::out_of_range&) {
        Fail("a required option is missing (see the file's head)");
    }
    // Fail does not return, so main needs no return after it.
    Fail("unknown mode '" + mode + "'");
}
