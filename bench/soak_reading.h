// One gate's value as a subscriber got it from the gateway, on either
// output: what the soak's delivery check compares.
#pragma once

#include <string>

struct SoakReading {
    std::string key;      // station/gate
    double at = 0.0;      // when the observer got it
    double readAt = 0.0;  // when the gateway read it (JSON ts, Sparkplug metric timestamp)
    bool hasNumber = false;
    double number = 0.0;
    bool good = true;
    std::string stream;         // "birth" (Sparkplug), "live" or "history"
    bool retainedCopy = false;  // JSON: handed out from the broker's retained store
};

// What a new subscriber got as a retained live JSON topic.
struct SoakRetainedSample {
    std::string key;
    double at = 0.0;  // when it subscribed
    double readAt = 0.0;
};
