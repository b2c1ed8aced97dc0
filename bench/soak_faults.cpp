/*
 * Drives the soak's network faults on a fixed timeline, from one loop that polls every 100 ms.
 * Each 60 s cycle freezes the proxied link at 10 s and delays the broker's bytes from 35 s. A
 * separate 90 s cycle publishes the primary host's retained STATE offline at 62 s and online 8 s
 * later. Flags and deadlines kept in RunSoakFaults begin and end each fault, and faults begun
 * before the quiet tail still end inside it.
 */
#include "soak_faults.h"

#include <mosquitto.h>

#include <thread>

namespace {

constexpr double kTimelinePeriod = 60.0;  // s: freeze at 10, delay from 35 to 45
constexpr double kHostPeriod = 90.0;      // s: host offline from 62 to 70
constexpr int kLateAckMs = 3000;

// Publishes the host's retained STATE once the broker takes it (it may be
// away for its own fault); false when `stop` came first.
bool PublishState(mosquitto* mosq, const std::string& topic, bool online, SoakJournal& journal,
                  const std::atomic<bool>& stop) {
    // The timestamp is taken once, so every retry republishes the time of the first attempt.
    const long long ms = static_cast<long long>(SoakNow() * 1000.0);
    const std::string payload =
        std::string("{\"online\": ") + (online ? "true" : "false") + ", \"timestamp\": " + std::to_string(ms) + "}";
    while (!stop) {
        int id = 0;
        // QoS 1 and retained, so a subscriber that joins later still gets the host's latest state;
        // a refused publish is retried every 200 ms.
        if (mosquitto_publish(mosq, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true) ==
            MOSQ_ERR_SUCCESS) {
            journal.Line("F " + SoakStamp(SoakNow()) + (online ? " host-online" : " host-offline"));
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

}  // namespace

void RunSoakFaults(TcpFaultProxy& proxy, const SoakFaultPlan& plan, SoakJournal& journal,
                   const std::atomic<bool>& stop) {
    mosquitto* host = nullptr;
    const std::string stateTopic = "spBv1.0/STATE/" + plan.primaryHost;
    if (!plan.primaryHost.empty()) {
        host = mosquitto_new("oxak7-soak-host", true, nullptr);
        mosquitto_reconnect_delay_set(host, 1, 1, false);
        // Connects in the background with a fixed 1 s reconnect delay; the online STATE below
        // keeps retrying until the broker takes it.
        mosquitto_connect_async(host, "127.0.0.1", plan.brokerPort, 10);
        mosquitto_loop_start(host);
        PublishState(host, stateTopic, true, journal, stop);
    }
    // Timeline times count from after the online STATE went out.
    const double start = SoakNow();
    const double lastStart = plan.seconds - plan.quietTail;
    int freezes = 0;
    bool frozen = false, delayed = false, offline = false;
    double thawAt = 0.0, undelayAt = 0.0, onlineAt = 0.0;
    bool dropNotThaw = false;
    long lastFreezeCycle = -1, lastDelayCycle = -1, lastHostCycle = -1;
    while (!stop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const double t = SoakNow() - start;
        // t = 135.2 gives cycle 2 and 15.2 s into it, so that cycle's freeze has already fired.
        const double inCycle = t - kTimelinePeriod * static_cast<long>(t / kTimelinePeriod);
        const long cycle = static_cast<long>(t / kTimelinePeriod);
        // Endings are checked before the cutoff below, so a fault begun just before the quiet tail
        // still ends.
        if (frozen && t >= thawAt) {
            if (dropNotThaw) {
                proxy.DropAll();
                journal.Line("F " + SoakStamp(SoakNow()) + " link-drop");
            } else {
                proxy.Thaw();
                journal.Line("F " + SoakStamp(SoakNow()) + " link-thaw");
            }
            frozen = false;
        }
        if (delayed && t >= undelayAt) {
            proxy.DelayServer(0);
            journal.Line("F " + SoakStamp(SoakNow()) + " acks-on-time");
            delayed = false;
        }
        if (offline && t >= onlineAt) {
            if (PublishState(host, stateTopic, true, journal, stop)) offline = false;
        }
        // No new fault begins within quietTail seconds of the run's end.
        if (t > lastStart) continue;
        // Half the freezes thaw after 4 s, before a keep-alive of 5 s can
        // tell; the others are dropped after 15 s, long after it told.
        if (inCycle >= 10.0 && cycle != lastFreezeCycle) {
            lastFreezeCycle = cycle;
            dropNotThaw = freezes++ % 2 == 1;
            thawAt = t + (dropNotThaw ? 15.0 : 4.0);
            proxy.Freeze();
            journal.Line("F " + SoakStamp(SoakNow()) + " link-freeze");
            frozen = true;
        }
        if (inCycle >= 35.0 && cycle != lastDelayCycle) {
            lastDelayCycle = cycle;
            proxy.DelayServer(kLateAckMs);
            journal.Line("F " + SoakStamp(SoakNow()) + " acks-late " + std::to_string(kLateAckMs) + " ms");
            undelayAt = t + 10.0;
            delayed = true;
        }
        const long hostCycle = static_cast<long>(t / kHostPeriod);
        // Runs on its own 90 s cycle: t = 152 is 62 s into host cycle 1.
        if (host != nullptr && t - kHostPeriod * hostCycle >= 62.0 && hostCycle != lastHostCycle) {
            lastHostCycle = hostCycle;
            if (PublishState(host, stateTopic, false, journal, stop)) {
                offline = true;
                onlineAt = t + 8.0;
            }
        }
    }
    if (host != nullptr) {
        mosquitto_disconnect(host);
        // Passing false waits for the network thread to end after the disconnect.
        mosquitto_loop_stop(host, false);
        mosquitto_destroy(host);
    }
}
