/*
 * Checks for command-line options and the help texts about formats and outputs. WholeNumber and
 * OneOf each build their description text once and capture it, with their limits, in a check. The
 * check returns an empty string to accept a value or a message to refuse it.
 */
#include "option_checks.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "s5data/format.h"

namespace oxak7::cli {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

CLI::Validator WholeNumber(long long min, long long max) {
  const std::string range = std::to_string(min) + " to " + std::to_string(max);
  return CLI::Validator(
      [min, max, range](std::string& text) -> std::string {
        char* end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Refuses an empty text, trailing characters ("12x" stops at 'x'), overflow reported
        // through errno, and values outside min to max. strtoll lets leading blanks and a sign
        // pass.
        if (text.empty() || *end != '\0' || errno != 0 || value < min || value > max) {
          return "'" + text + "' is not a whole number from " + range;
        }
        return {};
      },
      range, "WHOLE NUMBER");
}

CLI::Validator OneOf(const std::vector<std::string>& names, bool anyCase) {
  std::string list;
  for (const auto& name : names) {
    if (!list.empty()) list += ", ";
    list += name;
  }
  return CLI::Validator(
      [names, anyCase, list](std::string& text) -> std::string {
        for (const auto& name : names) {
          // An exact match is tried first. With anyCase, both sides are lowered, so "KF" matches
          // "kf".
          if (text == name || (anyCase && Lower(text) == Lower(name))) return {};
        }
        return "'" + text + "' is not one of " + list;
      },
      "one of " + list, "ONE OF");
}

std::string FormatsHelp() {
  std::string text = "Formats (--format, any case; a bit is always 0 or 1):\n";
  // Writes one summary line per format, in the order AllFormats gives them.
  for (const auto format : s5data::AllFormats()) text += "  " + std::string(s5data::FormatSummary(format)) + "\n";
  return text;
}

std::string OutputsHelp() {
  return "Outputs (--output):\n"
         "  table  aligned columns ADDRESS GATE FORMAT VALUE RAW QUALITY (watch: a table redrawn in place on\n"
         "         a terminal, plain rows otherwise)\n"
         "  csv    a header, then time,round,address,gate,format,value,raw,quality\n"
         "  json   one object per line and value: time (ISO 8601), round (watch), address, gate, format,\n"
         "         value, number, raw, quality\n"
         "  quality: good (read now), stale (this read failed: the last good value), bad (no good read yet)\n"
         "  --quiet prints the values alone (watch: one line per round, the values separated by tabs).\n";
}

}  // namespace oxak7::cli
