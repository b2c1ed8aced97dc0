// oxak7 info: what GetOxaInfo reports, the banner as a console shows it.
#include <cstdio>
#include <string>

#include "commands.h"
#include "cp437.h"
#include "exit_codes.h"

namespace oxak7::cli {

int RunInfo(const CommonOptions& common, const InfoOptions& options) {
  Station station(common);
  if (const int code = station.Open(false); code != kExitDone) return code;
  const DriverInfo& info = station.Info();
  const bool utf8 = options.charset == "utf8" || (options.charset == "auto" && StdoutIsUtf8());
  std::fputs(BannerForConsole(info.banner, utf8).c_str(), stdout);
  std::string name = info.controllerName == nullptr ? "" : info.controllerName;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::printf("controller:      %s\n", name.c_str());
  std::printf("workspace size:  %d bytes\n", static_cast<int>(info.workspaceSize));
  std::printf("default line:    %s (line words %u %u %u %u)\n", DescribeLine(DefaultLine(info)).c_str(),
              info.defaultBaudRate, info.defaultDataBits, info.defaultParity, info.defaultStopBits);
  std::printf("fixed values:    %d %d %d\n", static_cast<int>(info.firstFixed), static_cast<int>(info.secondFixed),
              static_cast<int>(info.thirdFixed));
  std::printf("library:         %s\n", station.Driver().LibraryPath().c_str());
  return kExitDone;
}

}  // namespace oxak7::cli
