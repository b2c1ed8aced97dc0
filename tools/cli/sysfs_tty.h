// What the kernel's device tree (sysfs) tells about a terminal device.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace oxak7::cli {

struct SysfsTty {
  bool found = false;            // <root>/class/tty/<name> exists
  std::string driver;            // the kernel driver behind it: ftdi_sio, cp210x, serial8250 ...
  std::optional<int> latencyMs;  // the adapter's latency_timer, where it has one
  std::string latencyFile;       // where that was read
};

// Reads <root>/class/tty/<name>/device/driver (a link to the driver) and
// <root>/class/tty/<name>/device/latency_timer.
SysfsTty ReadSysfsTty(const std::string& root, const std::string& name);

// A timer above this makes a reply wait visibly for the adapter.
inline constexpr int kHighLatencyMs = 2;

// How to set the latency timer to 1 ms for good (a udev rule), and for now.
std::vector<std::string> LatencyFix(const std::string& name, const SysfsTty& tty);

}  // namespace oxak7::cli
