#pragma once
// Addresses of the account's own devices on the local network, as the page knows them. Their
// connections are the last to give up a slot to a newcomer.
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/command.h"

namespace nb::lan {

class KnownPeers {
 public:
  using Set = std::unordered_set<std::string>;
  static KnownPeers& instance();

  void set(std::vector<std::string> addresses);
  // The addresses as they are now; cheap to take, never changes afterwards.
  std::shared_ptr<const Set> snapshot() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const Set> set_ = std::make_shared<const Set>();
};

// Most addresses one call may name: an account has a handful of devices.
inline constexpr std::size_t kMaxKnownPeers = 256;

// Main thread: replaces the known addresses; each must be a dotted-decimal IPv4 address.
CommandResult set_lan_peers(const std::vector<std::string>& addresses);

}  // namespace nb::lan
