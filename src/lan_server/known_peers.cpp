/*
 * Stores the known peer addresses as an immutable shared set behind a mutex. set swaps in a new
 * pointer, so snapshots taken earlier never change. set_lan_peers checks every address before
 * replacing anything.
 */
#include "known_peers.h"

#include <arpa/inet.h>

namespace nb::lan {

KnownPeers& KnownPeers::instance() {
  static KnownPeers peers;
  return peers;
}

// The set is built outside the lock, so the lock covers only the pointer swap. Duplicate addresses
// collapse into one entry.
void KnownPeers::set(std::vector<std::string> addresses) {
  auto s =
      std::make_shared<const Set>(std::make_move_iterator(addresses.begin()), std::make_move_iterator(addresses.end()));
  std::lock_guard l(mu_);
  set_ = std::move(s);
}

std::shared_ptr<const KnownPeers::Set> KnownPeers::snapshot() const {
  std::lock_guard l(mu_);
  return set_;
}

CommandResult set_lan_peers(const std::vector<std::string>& addresses) {
  if (addresses.size() > kMaxKnownPeers)
    return std::unexpected("Too many LAN peers: " + std::to_string(addresses.size()));
  for (const auto& a : addresses) {
    in_addr parsed{};
    char back[INET_ADDRSTRLEN];
    // Only the canonical form: the server compares the text of the connection's address.
    if (::inet_pton(AF_INET, a.c_str(), &parsed) != 1 || !::inet_ntop(AF_INET, &parsed, back, sizeof back) || a != back)
      return std::unexpected("Not an IPv4 address: " + a.substr(0, 64));
  }
  KnownPeers::instance().set(addresses);
  return ok_null();
}

}  // namespace nb::lan
