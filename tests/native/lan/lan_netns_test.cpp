// get_local_ip for real, inside network namespaces made by the test with dummy interfaces.
#include <gtest/gtest.h>

#include "lan_test_util.h"

using namespace lantest;

namespace {

class Netns : public ::testing::Test {
 protected:
  // Namespace name for this test; TearDown deletes whatever name SetUp stored here.
  std::string ns;
  int peers_ = 0;
  void SetUp() override {
    // The process id keeps concurrent runs of the binary apart, and the test name keeps the tests
    // of one run apart.
    ns = "nblan" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Cut to 30 characters. The prefix "nblan", a pid of up to seven digits and "_" take at most
    // 13, so at least 17 characters of the test name stay, e.g. "PrefersWirelessTh",
    // "FallsBackToTheDef" and "NoPrivateAddressA", which still differ.
    ns = ns.substr(0, 30);
    // Without root, or when the namespace cannot be made, the test is skipped, not failed.
    if (::geteuid() != 0 || run_process({"ip", "netns", "add", ns}).status != 0)
      GTEST_SKIP() << "network namespaces need root";
  }
  void TearDown() override {
    if (!ns.empty()) run_process({"ip", "netns", "del", ns});
  }
  // Gives interface `name` the address `cidr` and brings it up. A second call with the same name
  // finds the link already there, so it only adds another address; the test gives wl0 two
  // addresses this way.
  void iface(const std::string& name, const std::string& cidr) {
    if (run_process({"ip", "-n", ns, "link", "show", name}).status != 0 &&
        run_process({"ip", "-n", ns, "link", "add", name, "type", "dummy"}).status != 0) {
      // Kernels without the dummy driver: a veth pair whose other end has no address.
      std::string peer = "pe" + std::to_string(peers_++);
      // peers_ gives each fallback veth pair its own peer name ("pe0", "pe1", ...), so several
      // fallbacks in one namespace do not clash.
      ASSERT_EQ(run_process({"ip", "-n", ns, "link", "add", name, "type", "veth", "peer", "name", peer}).status, 0);
      // Only the peer is brought up here; the named end is brought up below, with the dummy case.
      ASSERT_EQ(run_process({"ip", "-n", ns, "link", "set", peer, "up"}).status, 0);
    }
    ASSERT_EQ(run_process({"ip", "-n", ns, "addr", "add", cidr, "dev", name}).status, 0);
    ASSERT_EQ(run_process({"ip", "-n", ns, "link", "set", name, "up"}).status, 0);
  }
  // LAN_PROBE runs inside the namespace, so get_local_ip sees only the interfaces and routes this
  // test made.
  ProcResult probe() { return run_process({"ip", "netns", "exec", ns, LAN_PROBE}); }
};

TEST_F(Netns, PrefersWirelessThenWiredAndPrintsCandidates) {
  iface("docker0", "172.17.0.1/16");
  iface("eth0", "10.0.0.5/24");
  iface("tun0", "10.8.0.2/24");
  iface("wl0", "192.168.1.20/24");
  iface("wl0", "192.168.1.21/24");
  iface("WLAN9", "100.64.0.1/10");
  // Loopback is up and holds an address, so its absence from the candidates is tested and not
  // merely a side effect of a down link.
  ASSERT_EQ(run_process({"ip", "-n", ns, "link", "set", "lo", "up"}).status, 0);
  auto r = probe();
  EXPECT_EQ(r.out, "OK 192.168.1.20\n");
  EXPECT_EQ(r.err,
            "[Nembrook] Selected local IP: 192.168.1.20 (interface: wl0)\n"
            "[Nembrook]   candidate: wl0 = 192.168.1.20\n"
            "[Nembrook]   candidate: wl0 = 192.168.1.21\n"
            "[Nembrook]   candidate: eth0 = 10.0.0.5\n"
            "[Nembrook]   candidate: tun0 = 10.8.0.2\n"
            "[Nembrook]   candidate: docker0 = 172.17.0.1\n");
}

// The only address is public, and a default route through eth0 exists: that interface's address is
// returned, with nothing printed to stderr.
TEST_F(Netns, FallsBackToTheDefaultRouteSilently) {
  iface("eth0", "203.0.113.7/24");
  ASSERT_EQ(run_process({"ip", "-n", ns, "route", "add", "default", "via", "203.0.113.1", "dev", "eth0"}).status, 0);
  auto r = probe();
  EXPECT_EQ(r.out, "OK 203.0.113.7\n");
  EXPECT_EQ(r.err, "");
}

// The same public address with no default route leaves nothing to choose, so the probe reports the
// error on stdout.
TEST_F(Netns, NoPrivateAddressAndNoDefaultRouteIsAnError) {
  iface("eth0", "203.0.113.7/24");
  auto r = probe();
  EXPECT_EQ(r.out, "ERR No private IP found: no default route\n");
}

}  // namespace
