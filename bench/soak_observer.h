// What a plant's subscribers would see of the gateway: one persistent
// session (clean session off, QoS 1) on the JSON live and history topics and
// on the node's Sparkplug topics, made before the gateway starts, so that
// the broker keeps for it what comes while it reconnects (the soak's broker
// has persistence and queues QoS 0 too). Journals
//   "J <t> <station> <gate> live|history <retain flag> <payload>"
//   "P <t> <topic> <payload in hex>"
// and, every 10 s, what a new subscriber gets as the retained live topics:
//   "R <t of the subscribe> <station> <gate> <payload>"
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "soak_journal.h"

struct mosquitto;

struct SoakObserver {
    int port = 0;
    std::string prefix;          // the JSON topics'
    std::string sparkplugGroup;  // empty: no Sparkplug
    SoakJournal* journal = nullptr;
    mosquitto* session = nullptr;
    std::atomic<bool> subscribed{false};
    std::atomic<bool> stop{false};
    std::thread sampler;
};

// Connects and waits (at most 10 s) until subscribed.
bool StartObserver(SoakObserver& observer);
void StopObserver(SoakObserver& observer);
