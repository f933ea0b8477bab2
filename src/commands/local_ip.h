#pragma once
// Finding this device's address on the local network.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace nb::commands {

// Lower number = preferred: wireless 1, wired 2, other 50, container and VM bridges 100.
std::uint8_t interface_priority(const std::string& name);

// One IPv4 address of an interface, in the order the kernel lists them.
struct InterfaceAddress {
  std::string name;
  std::array<std::uint8_t, 4> v4;
};

bool is_private_v4(const std::array<std::uint8_t, 4>& a);
std::string dotted(const std::array<std::uint8_t, 4>& a);

struct LocalIpChoice {
  std::string address;
  std::vector<std::string> lines;  // what goes to standard error
};

// The private address to announce, or nullopt when there is no private IPv4 address at all.
std::optional<LocalIpChoice> choose_local_ip(const std::vector<InterfaceAddress>& addresses);

// IPv4 address of the interface that carries the default route (rtnetlink).
std::expected<std::string, std::string> default_route_address();

}  // namespace nb::commands
