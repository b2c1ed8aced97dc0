// One station of the driver as a host drives it: a workspace of the size the
// driver reported, kept at one address from ColdStart on, and one OxaMain
// request per command with its record filled. The driver's lines of every
// call go to the station's log (its own, or one it is given).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "oxak7/hostkit/driver_library.h"
#include "oxak7/hostkit/log_capture.h"
#include "oxak7/hostkit/records.h"

namespace oxak7::hostkit {

class Station {
 public:
  // `driver` and `log` must outlive the station; without `log` the station
  // keeps a log of its own.
  Station(const DriverLibrary& driver, std::uint32_t number, LogCapture* log = nullptr);
  // CloseCom when the station may still hold its port open (EndOxa is left
  // to the host: it ends the driver for the whole process).
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // OxaMain with this station's workspace and number; the lines of the call
  // go to Log().
  std::int32_t Call(std::uint32_t command, void* params, std::int32_t host = 0);
  // The request record of such a call, for a host that calls OxaMain itself
  // (e.g. to time the call alone); its lines are then left uncaptured.
  OxaRequest Request(std::uint32_t command, void* params, std::int32_t host = 0);

  DriverInfo Info();  // GetOxaInfo
  std::int32_t ColdStart(const StartParams& params);
  std::int32_t ColdStart(const std::string& port, std::int32_t readTimeout, LineSettings line = k9600_8E1,
                         bool openPort = true);
  std::int32_t WarmStart();
  // SingleAddressParser / BlockAddressParser; `address` gets the answer.
  std::int32_t CheckSingle(const std::string& text, std::int32_t gateType, GateAddress& address);
  std::int32_t CheckBlock(const std::string& text, std::int32_t blockSize, GateAddress& address);
  // SingleRead of a word (bit -1) or a bit; `value` is set only when done.
  std::int32_t ReadSingle(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t& value);
  // BlockRead of words.size() words into `words`.
  std::int32_t ReadBlock(std::int32_t db, std::int32_t word, std::vector<std::uint16_t>& words);
  // SingleWrite of a word (bit -1) or a bit (non-zero sets it).
  std::int32_t WriteSingle(std::int32_t db, std::int32_t word, std::int32_t bit, std::uint16_t value);
  std::int32_t CloseCom();
  std::int32_t ReOpenCom();
  std::int32_t ChangeOxaParams(const ChangeParams& params);
  std::int32_t ChangeOxaParams(const std::string& port, std::int32_t readTimeout, LineSettings line);
  std::int32_t EndOxa();

  std::uint32_t Number() const { return number_; }
  void* Workspace() { return workspace_.get(); }
  std::size_t WorkspaceSize() const { return workspaceSize_; }
  LogCapture& Log() { return *log_; }

 private:
  const DriverLibrary& driver_;
  std::uint32_t number_;
  std::size_t workspaceSize_;
  std::unique_ptr<std::uint64_t[]> workspace_;  // 8-byte aligned
  std::unique_ptr<LogCapture> ownLog_;
  LogCapture* log_;
  bool mayBeOpen_ = false;
};

}  // namespace oxak7::hostkit
