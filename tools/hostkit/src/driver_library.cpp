// What both platforms share of the loaded driver.
#include <utility>

#include "oxak7/hostkit/driver_library.h"
#include "oxak7/hostkit/log_capture.h"

namespace oxak7::hostkit {

// A linked driver has no handle and no path; its info is asked for right away, so Loaded() is true
// and Info() is filled.
DriverLibrary::DriverLibrary(OxaMainFunction linked) : oxaMain_(linked) { AskForInfo(); }

DriverLibrary::~DriverLibrary() { Unload(); }

// The exchanges leave `other` not Loaded(), with no handle for its own destruction to release.
DriverLibrary::DriverLibrary(DriverLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      oxaMain_(std::exchange(other.oxaMain_, nullptr)),
      path_(std::move(other.path_)),
      info_(other.info_) {}

DriverLibrary& DriverLibrary::operator=(DriverLibrary&& other) noexcept {
  if (this != &other) {
    // The library held here is released before taking over the one from `other`.
    Unload();
    handle_ = std::exchange(other.handle_, nullptr);
    oxaMain_ = std::exchange(other.oxaMain_, nullptr);
    path_ = std::move(other.path_);
    info_ = other.info_;
  }
  return *this;
}

void DriverLibrary::AskForInfo() {
  // The record is cleared first, so a call that fills nothing leaves zeros rather than an earlier
  // answer.
  info_ = DriverInfo{};
  // Asked once for every station; the answer's line is no station's.
  OxaRequest request{nullptr, OXA_GET_OXA_INFO, 0, 0, &info_};
  const CaptureScope scope(UnattributedLog());
  oxaMain_(&request);
}

std::size_t DriverLibrary::WorkspaceSize() const {
  // A reported size of zero or less counts as 0, and the result never falls below
  // OXA_WORKSPACE_SIZE.
  const std::size_t reported = info_.workspaceSize > 0 ? static_cast<std::size_t>(info_.workspaceSize) : 0;
  return reported < OXA_WORKSPACE_SIZE ? OXA_WORKSPACE_SIZE : reported;
}

}  // namespace oxak7::hostkit
