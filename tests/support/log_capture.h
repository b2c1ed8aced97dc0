// The unit tests' err(): every line the driver logs, formatted, with its
// level, in order.
#pragma once

#include <string>
#include <vector>

namespace testlog {

struct Line {
    int level;
    std::string text;
    bool operator==(const Line&) const = default;
};

void Clear();
const std::vector<Line>& Lines();

}  // namespace testlog
