// The Windows build has no simulator in it: a station needs --port COMn.
#include "platform.h"

namespace oxak7::cli {

BuiltInLineResult StartBuiltInLine(const BuiltInLineOptions&, std::string&, std::string& message) {
  message = "this build has no built-in simulator: give the PLC's port with --port COMn";
  return BuiltInLineResult::kNotBuiltIn;
}

void StopBuiltInLine() {}

}  // namespace oxak7::cli
