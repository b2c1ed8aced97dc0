// oxak7 info: what GetOxaInfo reports, the banner as a console shows it,
// and with --port what the port is.
#include <cstdio>
#include <string>

#include "commands.h"
#include "cp437.h"
#include "exit_codes.h"
#include "port_probe.h"

namespace oxak7::cli {

int RunInfo(const CommonOptions& common, const InfoOptions& options) {
  Station station(common);
  if (const int code = station.Open(false); code != kExitDone) return code;
  const DriverInfo& info = station.Info();
  // A console that is not UTF-8 shows the code page 437 bytes as garbage:
  // plain ASCII boxes there.
  BannerCharset charset = StdoutIsUtf8() ? BannerCharset::Utf8 : BannerCharset::Ascii;
  if (options.charset == "utf8") charset = BannerCharset::Utf8;
  if (options.charset == "ascii") charset = BannerCharset::Ascii;
  if (options.charset == "cp437") charset = BannerCharset::Cp437;
  std::fputs(BannerForConsole(info.banner, charset).c_str(), stdout);
  std::string name = info.controllerName == nullptr ? "" : info.controllerName;
  while (!name.empty() && name.back() == ' ') name.pop_back();
  std::printf("controller:      %s\n", name.c_str());
  std::printf("workspace size:  %d bytes\n", static_cast<int>(info.workspaceSize));
  std::printf("default line:    %s (line words %u %u %u %u)\n", DescribeLine(DefaultLine(info)).c_str(),
              info.defaultBaudRate, info.defaultDataBits, info.defaultParity, info.defaultStopBits);
  std::printf("fixed values:    %d %d %d\n", static_cast<int>(info.firstFixed), static_cast<int>(info.secondFixed),
              static_cast<int>(info.thirdFixed));
  std::printf("library:         %s\n", station.Driver().LibraryPath().c_str());
  if (!common.line.port.empty()) {
    for (const auto& line : DescribePort(common.line.port, options.sysfsRoot)) std::printf("%s\n", line.c_str());
  }
  return kExitDone;
}

}  // namespace oxak7::cli
