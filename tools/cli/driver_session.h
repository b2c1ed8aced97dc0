// One station of the driver, driven through OxaMain exactly as a host
// drives it (through the host kit): GetOxaInfo, a workspace of the size it
// reports, ColdStart, the address checks, reads and writes, EndOxa.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gate.h"
#include "oxak7/hostkit/hostkit.h"
#include "platform.h"

namespace oxak7::cli {

using DriverLine = hostkit::LogLine;

class DriverSession {
 public:
  // Lines the driver logs at this level or above are shown on stderr.
  // With `timed`, each line shown starts with the time of day.
  explicit DriverSession(int showLevel, bool timed = false) : showLevel_(showLevel), timed_(timed) {}
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  bool Load(const std::string& libraryPath, std::string& error);
  const std::string& LibraryPath() const { return library_.Path(); }

  // GetOxaInfo.
  DriverInfo Info();
  int32_t ColdStart(const StartParams& params, uint32_t station);
  // SingleAddressParser with the gate type the text calls for, or
  // BlockAddressParser for `blockSize` words. Fills `gate` when accepted.
  int32_t CheckSingle(const std::string& text, Gate& gate);
  int32_t CheckBlock(const std::string& text, int32_t blockSize, Gate& gate);
  int32_t ReadSingle(const Gate& gate, std::uint16_t& value);
  int32_t ReadBlock(const Gate& gate, int32_t count, std::vector<std::uint16_t>& values);
  int32_t WriteSingle(const Gate& gate, std::uint16_t value);
  int32_t CloseCom();
  int32_t ReOpenCom();
  // ChangeOxaParams with another port name and the same line: opens the
  // port under that name.
  int32_t ChangePort(const std::string& portName, const LineSettings& line);
  // EndOxa, once; done by the destructor too.
  int32_t End();

  // What the driver logged during the last call.
  const std::vector<DriverLine>& LastLines() const { return lastLines_; }
  // The driver's reason for an error message: "; the driver says:" and the
  // lines of the last call that were not shown on stderr already.
  std::string Reason() const;

 private:
  int32_t Call(uint32_t command, void* params);
  // The station of the given number, made anew when the number changes.
  hostkit::Station& StationNumbered(uint32_t number);

  int showLevel_;
  bool timed_;
  hostkit::DriverLibrary library_;
  std::unique_ptr<hostkit::Station> station_;
  bool ended_ = false;
  std::vector<DriverLine> lastLines_;
};

// How a driver line is shown: "[8] OXAK7> ...".
std::string FormatDriverLine(const DriverLine& line);

}  // namespace oxak7::cli
