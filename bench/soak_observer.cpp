/*
 * Records what the broker sends the soak in the journal. A persistent-session client subscribes to
 * the JSON live and history topics and to the Sparkplug group. It writes "J" lines for gate
 * topics, hex "P" lines for Sparkplug, and "O" lines for connects and disconnects. A sampler
 * thread, started by StartObserver, opens a fresh client every 10 s and writes an "R" line for
 * each retained live topic. StopObserver joins the sampler before it tears down the session that
 * the callbacks use.
 */
#include "soak_observer.h"

#include <mosquitto.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

namespace {

constexpr double kSampleEvery = 10.0;  // s

// Two lowercase hex digits per byte, high nibble first: bytes 0x0A 0xFF give "0aff", so a binary
// payload fits on one journal line.
std::string Hex(const void* data, int length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// <prefix>/<station>/<gate>[/history] -> station, gate, "live" or "history"; false for the rest.
bool GateTopic(const std::string& prefix, const std::string& topic, std::string& station, std::string& gate,
               std::string& stream) {
    // With prefix "plant", "plant/s1/g2" gives s1, g2, live and "plant/s1/g2/history" gives
    // history. "plant/s1/g2/x/y" yields stream "x/y" and is refused, as are names starting with
    // '_'.
    if (topic.compare(0, prefix.size() + 1, prefix + "/") != 0) return false;
    const std::string rest = topic.substr(prefix.size() + 1);
    const auto first = rest.find('/');
    if (first == std::string::npos) return false;
    station = rest.substr(0, first);
    const std::string tail = rest.substr(first + 1);
    const auto second = tail.find('/');
    gate = tail.substr(0, second);
    stream = second == std::string::npos ? "live" : tail.substr(second + 1);
    if (station.empty() || station[0] == '_' || gate.empty() || gate[0] == '_') return false;
    return stream == "live" || stream == "history";
}

std::string Payload(const mosquitto_message* message) {
    std::string text(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    for (char& c : text) {
        // A newline would split one message across journal lines.
        if (c == '\n') c = ' ';
    }
    return text;
}

void OnConnect(mosquitto* mosq, void* user, int rc, int flags) {
    auto* observer = static_cast<SoakObserver*>(user);
    if (rc != 0) return;
    // Bit 0 of the CONNACK flags is session present: the broker kept the subscriptions, so they
    // are not made again.
    const bool sessionPresent = (flags & 1) != 0;
    observer->journal->Line("O " + SoakStamp(SoakNow()) + " connected" + (sessionPresent ? " session" : " new"));
    if (sessionPresent) {
        observer->subscribed = true;
        return;
    }
    const std::string live = observer->prefix + "/+/+", history = observer->prefix + "/+/+/history";
    const std::string sparkplug = "spBv1.0/" + observer->sparkplugGroup + "/#";
    char* topics[3] = {const_cast<char*>(live.c_str()), const_cast<char*>(history.c_str()),
                       const_cast<char*>(sparkplug.c_str())};
    // All at QoS 1, and the Sparkplug filter is left out when no group is set; OnSubscribe marks
    // the observer subscribed once the broker acknowledges.
    mosquitto_subscribe_multiple(mosq, nullptr, observer->sparkplugGroup.empty() ? 2 : 3, topics, 1, 0, nullptr);
}

void OnSubscribe(mosquitto*, void* user, int, int, const int*) { static_cast<SoakObserver*>(user)->subscribed = true; }

void OnDisconnect(mosquitto*, void* user, int) {
    auto* observer = static_cast<SoakObserver*>(user);
    observer->journal->Line("O " + SoakStamp(SoakNow()) + " disconnected");
}

void OnMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto* observer = static_cast<SoakObserver*>(user);
    const double t = SoakNow();
    const std::string topic = message->topic;
    // Sparkplug topics are journalled before the gate parse because their payload is binary.
    if (topic.rfind("spBv1.0/", 0) == 0) {
        observer->journal->Line("P " + SoakStamp(t) + " " + topic + " " + Hex(message->payload, message->payloadlen));
        return;
    }
    std::string station, gate, stream;
    if (!GateTopic(observer->prefix, topic, station, gate, stream)) return;
    // The retain flag is journalled so retained copies of the live topic can be told from fresh
    // messages.
    observer->journal->Line("J " + SoakStamp(t) + " " + station + " " + gate + " " + stream + " " +
                            (message->retain ? "1 " : "0 ") + Payload(message));
}

struct Sample {
    const SoakObserver* observer = nullptr;
    std::map<std::string, std::string> retained;  // station gate -> payload
};

void OnSampleMessage(mosquitto*, void* user, const mosquitto_message* message) {
    auto* sample = static_cast<Sample*>(user);
    std::string station, gate, stream;
    if (!message->retain || !GateTopic(sample->observer->prefix, message->topic, station, gate, stream)) return;
    // Only retained live messages are kept, and a later one for the same gate overwrites the
    // earlier.
    if (stream == "live") sample->retained[station + " " + gate] = Payload(message);
}

// A new subscriber's view of the retained live topics: what the broker
// holds at the moment of the subscribe.
void SampleRetained(const SoakObserver& observer) {
    Sample sample{&observer, {}};
    // No client id and a clean session, so each sample starts empty and receives only what the
    // broker holds retained.
    mosquitto* mosq = mosquitto_new(nullptr, true, &sample);
    mosquitto_message_callback_set(mosq, OnSampleMessage);
    if (mosquitto_connect(mosq, "127.0.0.1", observer.port, 10) == MOSQ_ERR_SUCCESS) {
        // Taken before the subscribe, so an R line states what the broker held at that moment.
        const double at = SoakNow();
        mosquitto_subscribe(mosq, nullptr, (observer.prefix + "/+/+").c_str(), 0);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < until) {
            // Runs the network loop for up to 1 s, one packet per call; a loop error ends the wait
            // early.
            if (mosquitto_loop(mosq, 100, 1) != MOSQ_ERR_SUCCESS) break;
        }
        for (const auto& [gate, payload] : sample.retained) {
            observer.journal->Line("R " + SoakStamp(at) + " " + gate + " " + payload);
        }
        mosquitto_disconnect(mosq);
    }
    mosquitto_destroy(mosq);
}

}  // namespace

bool StartObserver(SoakObserver& observer) {
    // A fixed id and clean session false let the broker keep subscriptions and queued messages
    // across reconnects.
    observer.session = mosquitto_new("oxak7-soak-observer", false, &observer);
    mosquitto_connect_with_flags_callback_set(observer.session, OnConnect);
    mosquitto_subscribe_callback_set(observer.session, OnSubscribe);
    mosquitto_disconnect_callback_set(observer.session, OnDisconnect);
    mosquitto_message_callback_set(observer.session, OnMessage);
    // 0 lifts the limit on messages in flight.
    mosquitto_max_inflight_messages_set(observer.session, 0);
    mosquitto_reconnect_delay_set(observer.session, 1, 1, false);
    mosquitto_connect_async(observer.session, "127.0.0.1", observer.port, 10);
    mosquitto_loop_start(observer.session);
    // Waits up to 10 s (100 x 100 ms) for the subscribe acknowledgement; the sampler starts even
    // if it never comes, and the result tells the caller.
    for (int i = 0; i < 100 && !observer.subscribed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    observer.sampler = std::thread([&observer] {
        double next = SoakNow() + kSampleEvery;
        while (!observer.stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (SoakNow() < next) continue;
            // Advancing from the planned time, not from now, keeps samples on a 10 s grid even
            // when one takes its full second.
            next += kSampleEvery;
            SampleRetained(observer);
        }
    });
    return observer.subscribed;
}

void StopObserver(SoakObserver& observer) {
    observer.stop = true;
    // The sampler is joined first because it reads the observer's fields; the session is torn down
    // last.
    if (observer.sampler.joinable()) observer.sampler.join();
    mosquitto_disconnect(observer.session);
    mosquitto_loop_stop(observer.session, false);
    mosquitto_destroy(observer.session);
    observer.session = nullptr;
}
