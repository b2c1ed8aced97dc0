// Writes not meant: a word of a simulator's image that differs from the
// built-in image the simulators start from, where neither a writable gate
// nor an animation of the simulator lies.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "config.h"
#include "plc_image.h"

struct SoakUntouchedFigures {
    long images = 0, wordsCompared = 0, wordsChanged = 0;
    std::vector<std::string> details;
};

// `animated` holds gate names (station/gate) whose words the simulator changes itself.
void CountWordsChangedUnasked(const oxak7::gateway::StationConfig& station, const std::set<std::string>& animated,
                              const oxak7::sim::PlcImage& image, const std::string& imageName,
                              SoakUntouchedFigures& figures);
