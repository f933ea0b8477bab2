// The LAN server in a process of its own (lan_server_probe): what a flood of idle connections
// leaves of it, and what a transfer killed midway leaves on disk after the next start.
#include <csignal>
#include <sys/resource.h>

#include "lan_test_util.h"

using namespace lantest;

namespace {

// A probe child with its standard output piped; killed at the end when still running.
struct Child {
  pid_t pid = -1;
  int out = -1;
  explicit Child(const std::vector<std::string>& argv) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(p[1]);
    out = p[0];
  }
  ~Child() {
    kill_now();
    if (out >= 0) ::close(out);
  }
  std::string line(int timeout_ms = 20000) {
    std::string s;
    char c;
    while (true) {
      pollfd pf{out, POLLIN, 0};
      if (::poll(&pf, 1, timeout_ms) <= 0 || ::read(out, &c, 1) != 1 || c == '\n') return s;
      s += c;
    }
  }
  bool running() { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  void kill_now() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

int connect_from(const char* source, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &src.sin_addr);
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(port);
  dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::size_t fd_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Still open from the server's side: nothing to read and no end of stream yet.
bool held_open(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 0;
}

TEST(LanLimits, IdleConnectionsUnderTheCommonSoftLimitLeaveOtherPeersAndTheProcessWorking) {
  // The test's own end of 1 100 connections needs more than 1 024 descriptors.
  rlimit r{};
  ::getrlimit(RLIMIT_NOFILE, &r);
  if (r.rlim_max < 2048) GTEST_SKIP() << "hard open-file limit too low for the client side";
  r.rlim_cur = r.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &r);

  TempDir tmp;
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  Child probe({LAN_SERVER_PROBE, "serve", "1024"});
  ::unsetenv("TMPDIR");
  int port = std::atoi(probe.line().c_str());
  ASSERT_GT(port, 0);

  // 1 100 idle connections: 50 from one address, then 15 from each of 70 more.
  std::vector<int> idle;
  auto open_from = [&](const std::string& source, int n) {
    for (int i = 0; i < n; ++i) {
      int fd = connect_from(source.c_str(), static_cast<std::uint16_t>(port));
      ASSERT_GE(fd, 0) << source;
      idle.push_back(fd);
    }
  };
  open_from("127.0.0.1", 50);
  for (int a = 0; a < 70; ++a) open_from("127.0.1." + std::to_string(a + 1), 15);
  ASSERT_EQ(idle.size(), 1100u);

  // Another address is answered; the server holds a bounded number of them.
  int ping = connect_from("127.0.0.2", static_cast<std::uint16_t>(port));
  ASSERT_GE(ping, 0);
  send_all(ping, http_request("GET", "/ping", ""));
  Response r1 = parse_response(recv_all(ping, 20000));
  ::close(ping);
  EXPECT_EQ(r1.status, 200);
  EXPECT_NE(r1.body.find("\"app\":\"Nembrook\""), std::string::npos) << r1.body;

  std::size_t held = 0, held_first = 0;
  wait_for([&] {
    held = held_first = 0;
    for (std::size_t i = 0; i < idle.size(); ++i)
      if (held_open(idle[i])) {
        ++held;
        if (i < 50) ++held_first;
      }
    return held <= 128;
  });
  EXPECT_LE(held, 128u);       // in all
  EXPECT_LE(held_first, 16u);  // from one address
  EXPECT_LT(fd_count(probe.pid), 400u);
  EXPECT_TRUE(probe.running());
  // The process keeps making descriptors of its own (the probe's GLib loop) and stays up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(probe.running());
  for (int fd : idle) ::close(fd);
}

TEST(LanLimits, KilledTransfersLeaveNoPartialAfterTheNextStart) {
  TempDir tmp;
  fs::path home = tmp.path / "home", downloads = home / "dl", received = tmp.path / "nembrook_lan";
  fs::create_directories(tmp.path / "config");
  fs::create_directories(downloads);
  write_file(tmp.path / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/dl\"\n");
  const char* old_home = std::getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp.path / "config").c_str(), 1);
  // The program's own partials: ".incoming-" and 16 digits, with ".part" in the download folder.
  auto partials = [](const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) {
      std::string n = e.path().filename().string();
      bool form = n.starts_with(".incoming-") && (n.size() == 26 || (n.size() == 31 && n.ends_with(".part")));
      if (form && fs::file_size(e.path(), ec) > 0) out.push_back(n);
    }
    return out;
  };

  // A push cut off by a crash of the receiving program.
  {
    Child probe({LAN_SERVER_PROBE, "serve", "0"});
    int port = std::atoi(probe.line().c_str());
    ASSERT_GT(port, 0);
    int fd = connect_local(static_cast<std::uint16_t>(port));
    std::string head =
        "POST /file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: 10000000\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    send_all(fd, head + std::string(3 << 20, 'p'));
    ASSERT_TRUE(wait_for([&] { return !partials(received).empty(); }));
    probe.kill_now();
    ::close(fd);
  }
  // A download cut off by a crash of the downloading program.
  {
    int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(lfd, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/file?id=x";
    Child dl({LAN_SERVER_PROBE, "download", url, "big.iso"});
    int peer = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    send_all(peer, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(200000, 'd'));
    ASSERT_TRUE(wait_for([&] { return !partials(downloads).empty(); }));
    dl.kill_now();
    ::close(peer);
    ::close(lfd);
  }
  ASSERT_EQ(partials(received).size(), 1u);
  ASSERT_EQ(partials(downloads).size(), 1u);
  // Look-alikes that are not the program's own partials stay.
  const std::vector<fs::path> others = {downloads / "film.mkv.part", downloads / ".incoming-notmine.part",
                                        received / "1700000000000_kept.txt"};
  for (const auto& p : others) write_file(p, "x");

  Child next({LAN_SERVER_PROBE, "serve", "0"});
  ASSERT_GT(std::atoi(next.line().c_str()), 0);
  EXPECT_EQ(partials(received), std::vector<std::string>{});
  EXPECT_EQ(partials(downloads), std::vector<std::string>{});
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_CONFIG_HOME");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
