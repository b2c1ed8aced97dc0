// oxak7 read and oxak7 write: gates checked by the driver's address checks
// as a host defines them, then read or written.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"

namespace oxak7::cli {
namespace {

void PrintRow(const Gate& gate, const std::string& value) {
  std::printf("%-11s %-20s %s\n", gate.text.c_str(), Describe(gate).c_str(), value.c_str());
}

bool RefuseLongText(const std::string& text) {
  if (text.size() <= kMaxAddressLength) return false;
  Complain("address '" + text + "' refused: a gate address has at most " + std::to_string(kMaxAddressLength) +
           " characters");
  return true;
}

int ReadBlock(Station& station, const ReadOptions& options) {
  DriverSession& driver = station.Driver();
  const std::string& text = options.addresses.front();
  if (RefuseLongText(text)) return kExitAddressRefused;
  Gate gate;
  if (driver.CheckBlock(text, options.blockWords, gate) != OXA_DONE) {
    Complain("block address '" + text + "' (" + std::to_string(options.blockWords) +
             " words) refused" + driver.Reason());
    return kExitAddressRefused;
  }
  std::vector<std::uint16_t> values;
  if (driver.ReadBlock(gate, options.blockWords, values) != OXA_DONE) {
    Complain("block read of " + std::to_string(options.blockWords) + " words from " + Describe(gate) +
             " failed" + driver.Reason());
    return kExitTransferFailed;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    Gate word = gate;
    word.wordAddress = gate.wordAddress + static_cast<int32_t>(i);
    std::printf("%-20s %s\n", Describe(word).c_str(), FormatWord(values[i]).c_str());
  }
  return kExitDone;
}

}  // namespace

bool CheckAddresses(DriverSession& driver, const std::vector<std::string>& texts, std::vector<Gate>& gates) {
  gates.clear();
  for (const auto& text : texts) {
    if (RefuseLongText(text)) return false;
    Gate gate;
    if (driver.CheckSingle(text, gate) != OXA_DONE) {
      Complain("address '" + text + "' refused" + driver.Reason());
      return false;
    }
    gates.push_back(gate);
  }
  return true;
}

int RunRead(const CommonOptions& common, const ReadOptions& options) {
  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  if (options.blockWords != 0) return ReadBlock(station, options);

  DriverSession& driver = station.Driver();
  std::vector<Gate> gates;
  if (!CheckAddresses(driver, options.addresses, gates)) return kExitAddressRefused;
  int code = kExitDone;
  for (const auto& gate : gates) {
    if (StopRequested()) return kExitInterrupted;
    std::uint16_t value = 0;
    if (driver.ReadSingle(gate, value) == OXA_DONE) {
      PrintRow(gate, FormatValue(gate, value));
    } else {
      PrintRow(gate, "failed");
      Complain("read of " + Describe(gate) + " failed" + driver.Reason());
      code = kExitTransferFailed;
    }
  }
  return code;
}

int RunWrite(const CommonOptions& common, const WriteOptions& options) {
  // The value is checked before anything starts: a word, or 0/1 for a bit.
  const bool bit = NamesBit(options.address);
  std::uint16_t value = 0;
  if (bit ? !ParseBitValue(options.value, value) : !ParseWordValue(options.value, value)) {
    Complain("bad value '" + options.value + "': " +
             (bit ? std::string("a bit address takes 0 or 1")
                  : std::string("a word is 0 to 65535, -32768 to -1, or 0x0000 to 0xFFFF")));
    return kExitUsage;
  }
  Station station(common);
  if (const int code = station.Open(true); code != kExitDone) return code;
  DriverSession& driver = station.Driver();
  std::vector<Gate> gates;
  if (!CheckAddresses(driver, {options.address}, gates)) return kExitAddressRefused;
  const Gate& gate = gates.front();
  if (driver.WriteSingle(gate, value) != OXA_DONE) {
    Complain("write of " + Describe(gate) + " failed" + driver.Reason());
    return kExitTransferFailed;
  }
  PrintRow(gate, "written " + FormatValue(gate, value));
  if (!options.verify) return kExitDone;
  std::uint16_t readBack = 0;
  if (driver.ReadSingle(gate, readBack) != OXA_DONE) {
    Complain("read back of " + Describe(gate) + " failed" + driver.Reason());
    return kExitTransferFailed;
  }
  PrintRow(gate, "read back " + FormatValue(gate, readBack));
  if (readBack != value) {
    Complain("read back " + FormatValue(gate, readBack) + " differs from the value written");
    return kExitTransferFailed;
  }
  return kExitDone;
}

}  // namespace oxak7::cli
