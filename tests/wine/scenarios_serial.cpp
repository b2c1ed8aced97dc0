// A station on a serial port under Wine: COM1 (context.port), which the run
// script links to the pseudo-terminal of the PLC simulator. These scenarios
// are listed with the group "serial" and stay "not built" (reported as not
// run, never as passed) until the lifecycle commands and the read and write
// services exist; each then gets its function here, in this order.
//
// EndOxa ends the driver for the whole process, so it stays last.
#include "host_context.h"
#include "scenarios.h"

namespace wine_host {

std::vector<Scenario> SerialScenarios() {
    return {
        {"serial", "ColdStart opens the station's port", nullptr},
        {"serial", "SingleRead of a whole word", nullptr},
        {"serial", "SingleRead of one bit", nullptr},
        {"serial", "BlockRead of DLE-heavy values", nullptr},
        {"serial", "SingleWrite of a word, seen in the simulator's memory", nullptr},
        {"serial", "SingleWrite of a bit, seen in the simulator's memory", nullptr},
        {"serial", "a read that succeeds on a later attempt after an injected fault", nullptr},
        {"serial", "CloseCom, then ReOpenCom", nullptr},
        {"serial", "ColdStart reads the initialization file from the current folder", nullptr},
        {"serial", "EndOxa, then every request answers 0 without effect", nullptr},
    };
}

}  // namespace wine_host
