/*
 * Reads what sysfs says about a terminal device (whether it exists, its kernel driver, its latency
 * timer) and words the advice for setting that timer to 1 ms.
 */
#include "sysfs_tty.h"

#include <filesystem>
#include <fstream>

namespace oxak7::cli {

namespace fs = std::filesystem;

SysfsTty ReadSysfsTty(const std::string& root, const std::string& name) {
  SysfsTty tty;
  // Only a bare kernel name such as ttyUSB0 is looked up; an empty name or one holding a slash
  // returns found as false.
  if (name.empty() || name.find('/') != std::string::npos) return tty;
  const fs::path device = fs::path(root) / "class" / "tty" / name / "device";
  std::error_code error;
  tty.found = fs::exists(fs::path(root) / "class" / "tty" / name, error);
  if (!tty.found) return tty;
  // The error_code overload does not throw: without a driver link, driver stays empty.
  const fs::path driver = fs::read_symlink(device / "driver", error);
  if (!error) tty.driver = driver.filename().string();
  const fs::path latency = device / "latency_timer";
  std::ifstream file(latency);
  int ms = 0;
  // latencyMs stays unset when the file is missing or holds no integer.
  if (file >> ms) {
    tty.latencyMs = ms;
    tty.latencyFile = latency.string();
  }
  return tty;
}

std::vector<std::string> LatencyFix(const std::string& name, const SysfsTty& tty) {
  // When the driver or timer is unknown, the text names ftdi_sio and 16 ms.
  const std::string driver = tty.driver.empty() ? "ftdi_sio" : tty.driver;
  return {
      "the adapter holds the PLC's replies up to " + std::to_string(tty.latencyMs.value_or(16)) +
          " ms: every exchange waits for it. Set its latency timer to 1 ms.",
      "for good, a udev rule, e.g. /etc/udev/rules.d/99-oxak7-latency.rules holding the line",
      "  ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"" + driver + "\", ATTR{latency_timer}=\"1\"",
      "  then: sudo udevadm control --reload-rules, and plug the adapter in again",
      "for now (until it is unplugged): echo 1 | sudo tee /sys/bus/usb-serial/devices/" + name + "/latency_timer",
  };
}

}  // namespace oxak7::cli
