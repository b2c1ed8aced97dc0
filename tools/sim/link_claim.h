// The symbolic link by which a station reaches the simulator's
// pseudo-terminal, claimed through a lock file beside it ("LINK.lock") that
// the simulator holds locked while it runs. The lock goes with the process
// that held it, so a link whose simulator has ended (even killed) is taken
// over, and one whose simulator still runs is refused.
#pragma once

#include <string>

#include "unique_fd.h"

namespace oxak7::sim {

class LinkClaim {
 public:
  LinkClaim() = default;
  // Points `link` at `target`. Throws std::runtime_error when a running
  // simulator holds the link, when `link` names something that is not a
  // symbolic link, or when the link or its lock file cannot be made.
  LinkClaim(std::string link, const std::string& target);
  ~LinkClaim() { Release(); }
  LinkClaim(LinkClaim&& other) noexcept;
  LinkClaim& operator=(LinkClaim&& other) noexcept;
  LinkClaim(const LinkClaim&) = delete;
  LinkClaim& operator=(const LinkClaim&) = delete;

  // Removes the link (when it still points at the target) and the lock file.
  void Release();
  const std::string& Link() const { return link_; }

  static std::string LockPathOf(const std::string& link) { return link + ".lock"; }

 private:
  std::string link_;
  std::string target_;
  UniqueFd lock_;
};

}  // namespace oxak7::sim
