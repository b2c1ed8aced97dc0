// Checks of option values in one style: the reason in plain words and
// plain numbers, e.g. "--block: 0 is not a whole number from 1 to 65535".
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace oxak7::cli {

// A whole number from `min` to `max`.
CLI::Validator WholeNumber(long long min, long long max);
// One of `names` (compared in any case when `anyCase`).
CLI::Validator OneOf(const std::vector<std::string>& names, bool anyCase = false);

// The help text of the formats and outputs, for each subcommand's footer.
std::string FormatsHelp();
std::string OutputsHelp();

}  // namespace oxak7::cli
