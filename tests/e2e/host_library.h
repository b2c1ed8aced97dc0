// The driver as a host sees it: liboxak7.so loaded with dlopen, OxaMain looked
// up by name, and the host's own err() receiving every log line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "oxak7/oxak7.h"

namespace e2e {

struct LogLine {
  int level;
  std::string text;
};

// Loads the library on first use (never unloaded: EndOxa lasts until the
// library is loaded again) and calls OxaMain.
std::int32_t CallOxaMain(OxaRequest& request);

// Every line the driver wrote through err() since the last ClearLog(), from
// any thread, in the order the calls were made.
std::vector<LogLine> LogLines();
void ClearLog();
// Lines equal to `text`; with `level` >= 0 only lines of that level count.
int CountLines(const std::string& text, int level = -1);
// Lines containing `fragment`.
int CountLinesContaining(const std::string& fragment);
std::string LogDump();

}  // namespace e2e
