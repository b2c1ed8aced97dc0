// The faults of the network between the gateway and its broker, on the soak
// client's own clock: the link through the fault proxy frozen half-open
// (then thawed or dropped), the broker's bytes to the gateway held back
// (late acknowledgements), and the Sparkplug primary host going offline and
// online again (its retained STATE). Each is journalled as "F <t> <what>".
#pragma once

#include <atomic>
#include <string>

#include "soak_journal.h"
#include "tcp_fault_proxy.h"

struct SoakFaultPlan {
    int brokerPort = 0;       // the STATE is published straight to the broker
    std::string primaryHost;  // empty: no STATE
    double seconds = 0.0;     // the run's length
    double quietTail = 40.0;  // no fault begins in the run's last seconds
};

// Runs until `stop`; publishes the host online first of all.
void RunSoakFaults(TcpFaultProxy& proxy, const SoakFaultPlan& plan, SoakJournal& journal,
                   const std::atomic<bool>& stop);
