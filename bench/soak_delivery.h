// What the soak's subscribers got against what the gateway read: the
// counters' steps never delivered, readings out of order, the retained
// live topic stepping back, and duplicates, for the JSON topics and for
// Sparkplug apart.
//
// A counter of the simulator steps 0, 1, 2, ... from each start of its
// simulator; a step the gateway read shows on at least one output (its
// reading's time tells the simulator's start it belongs to). Every step
// either output carried is one both must carry: the JSON live or history
// topics, and a Sparkplug DBIRTH or DDATA (live or historical).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "soak_reading.h"

struct SoakStepPlan {
    std::vector<std::string> counters;                     // station/gate
    std::map<std::string, std::vector<double>> simStarts;  // station -> its simulator's starts
    double judgedUntil = 0.0;                              // steps read later are not judged
    std::map<std::string, double> stepSeconds;             // station/gate -> its counter's step
    std::vector<std::pair<double, double>> gatewayAway;    // killed until started and polling again
};

struct SoakOutputFigures {
    long readings = 0;
    long steps = 0;                // distinct counter steps carried
    long neverDelivered = 0;       // carried by the other output only
    long duplicates = 0;           // further copies of a step
    long sameReadingAgain = 0;     // of them: the very reading (same time) again
    long outOfOrder = 0;           // a reading older than one before it in its stream, not a copy
    long retainedSteppedBack = 0;  // JSON: the retained live topic older than before
};

struct SoakDeliveryFigures {
    SoakOutputFigures json, sparkplug;
    long stepsRead = 0;          // on either output
    long seenOnNeither = 0;      // inside a run of steps, on no output
    long ofThemGatewayAway = 0;  // of them: made while the gateway was killed (never read)
    std::vector<std::string> details;
};

SoakDeliveryFigures CheckDelivery(const std::vector<SoakReading>& json, const std::vector<SoakReading>& sparkplug,
                                  const std::vector<SoakRetainedSample>& samples, const SoakStepPlan& plan);
