/*
 * Finds the IPv4 address this device announces on the local network. get_local_ip lists every IPv4
 * address from getifaddrs, keeps the private ones and ranks them by interface name; the winner and
 * all candidates go to standard error. Only when no private address exists does it ask the kernel
 * over rtnetlink for the main table's default route. It then maps that route's output interface
 * index to a name and returns the first listed address with that name.
 */
#include "local_ip.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <glib.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lan_client.h"
#include "lan_server/http_util.h"

namespace nb::commands {

// The bridge prefixes are checked first, so names are ranked like this: "wlan0" gives 1, "enp3s0"
// gives 2, "docker0" gives 100, and "lo" gives 50. If lowercasing fails, the name is matched as
// given.
std::uint8_t interface_priority(const std::string& name) {
  gchar* low = g_utf8_strdown(name.c_str(), static_cast<gssize>(name.size()));
  std::string n = low ? low : name;
  g_free(low);
  for (const char* p : {"docker", "veth", "br-", "virbr"})
    if (n.starts_with(p)) return 100;
  for (const char* p : {"wl", "wifi"})
    if (n.starts_with(p)) return 1;
  for (const char* p : {"en", "eth"})
    if (n.starts_with(p)) return 2;
  return 50;
}

bool is_private_v4(const std::array<std::uint8_t, 4>& a) {
  // Matches 10/8, 172.16/12 and 192.168/16. Masking the second octet with 0xF0 accepts 16 to 31:
  // 172.31 gives 0x10 and passes, while 172.32 gives 0x20 and fails.
  return a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

std::string dotted(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

std::optional<LocalIpChoice> choose_local_ip(const std::vector<InterfaceAddress>& addresses) {
  std::vector<InterfaceAddress> candidates;
  for (const auto& a : addresses)
    if (is_private_v4(a.v4)) candidates.push_back(a);
  if (candidates.empty()) return std::nullopt;
  // A stable sort keeps the kernel's listing order among equal priorities, so of two wired
  // addresses the first listed wins.
  if (candidates.size() > 1)
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& x, const auto& y) {
      return interface_priority(x.name) < interface_priority(y.name);
    });
  LocalIpChoice c;
  c.address = dotted(candidates[0].v4);
  c.lines.push_back("[Nembrook] Selected local IP: " + c.address + " (interface: " + candidates[0].name + ")");
  for (const auto& a : candidates) c.lines.push_back("[Nembrook]   candidate: " + a.name + " = " + dotted(a.v4));
  return c;
}

static std::expected<std::vector<InterfaceAddress>, std::string> list_v4_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::unexpected(lan::os_error_text(errno));
  std::vector<InterfaceAddress> out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    auto* sin = reinterpret_cast<sockaddr_in*>(i->ifa_addr);
    InterfaceAddress a;
    a.name = i->ifa_name ? i->ifa_name : "";
    // s_addr is in network byte order, so v4[0] receives the first dotted octet.
    std::memcpy(a.v4.data(), &sin->sin_addr.s_addr, 4);
    out.push_back(a);
  }
  ::freeifaddrs(list);
  return out;
}

// Output interface of the main table's IPv4 default route.
static std::expected<int, std::string> default_route_interface() {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return std::unexpected(lan::os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct {
    nlmsghdr nh;
    rtmsg rt;
  } req{};
  // A dump request with only the family set returns every IPv4 route. The filtering happens below,
  // message by message.
  req.nh.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
  req.nh.nlmsg_type = RTM_GETROUTE;
  req.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.nh.nlmsg_seq = 1;
  req.rt.rtm_family = AF_INET;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, &req, req.nh.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::unexpected(lan::os_error_text(errno));
  std::vector<char> buf(64 * 1024);
  std::optional<int> found;
  // One dump may span several reads. The loop ends only at NLMSG_DONE or an error, so a route
  // found early is returned once the dump is complete.
  for (;;) {
    ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(lan::os_error_text(errno));
    }
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buf.data()); NLMSG_OK(nh, static_cast<unsigned>(n));
         nh = NLMSG_NEXT(nh, n)) {
      if (nh->nlmsg_type == NLMSG_DONE) {
        if (found) return *found;
        return std::unexpected(std::string("no default route"));
      }
      if (nh->nlmsg_type == NLMSG_ERROR) {
        auto* err = static_cast<nlmsgerr*>(NLMSG_DATA(nh));
        return std::unexpected(lan::os_error_text(-err->error));
      }
      // Once found is set, later routes are skipped, so the first main-table default route in the
      // dump wins.
      if (nh->nlmsg_type != RTM_NEWROUTE || found) continue;
      auto* rt = static_cast<rtmsg*>(NLMSG_DATA(nh));
      // A destination length of 0 means the default route.
      if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) continue;
      // rtm_table holds only 8 bits; an RTA_TABLE attribute, when present, carries the full table
      // id and overrides it.
      std::uint32_t table = rt->rtm_table;
      std::optional<int> oif;
      int len = static_cast<int>(RTM_PAYLOAD(nh));
      for (auto* a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        if (a->rta_type == RTA_TABLE) table = *static_cast<std::uint32_t*>(RTA_DATA(a));
        if (a->rta_type == RTA_OIF) oif = *static_cast<int*>(RTA_DATA(a));
      }
      if (table == RT_TABLE_MAIN && oif) found = oif;
    }
  }
}

std::expected<std::string, std::string> default_route_address() {
  auto oif = default_route_interface();
  if (!oif) return std::unexpected(oif.error());
  char name[IF_NAMESIZE] = {0};
  // This fails when the interface has disappeared since the dump.
  if (!::if_indextoname(static_cast<unsigned>(*oif), name)) return std::unexpected(lan::os_error_text(errno));
  auto all = list_v4_addresses();
  if (!all) return std::unexpected(all.error());
  for (const auto& a : *all)
    if (a.name == name) return dotted(a.v4);
  return std::unexpected("no IPv4 address on " + std::string(name) + ", the interface of the default route");
}

CommandResult get_local_ip() {
  auto all = list_v4_addresses();
  if (!all) return std::unexpected("Failed to list interfaces: " + all.error());
  // Standard error gets the choice lines only on this path; the default-route fallback prints
  // nothing.
  if (auto choice = choose_local_ip(*all)) {
    std::string text;
    for (const auto& l : choice->lines) text += l + "\n";
    std::fputs(text.c_str(), stderr);
    return OrderedJson(choice->address);
  }
  auto fallback = default_route_address();
  if (!fallback) return std::unexpected("No private IP found: " + fallback.error());
  return OrderedJson(*fallback);
}

}  // namespace nb::commands
