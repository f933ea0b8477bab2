// The LAN server in a process of its own (lan_server_probe): what a flood of idle connections,
// endless chunk lines and trickling bodies leave of it, and what a transfer killed midway leaves
// on disk after the next start.
#include <atomic>
#include <csignal>
#include <sys/resource.h>
#include <sys/xattr.h>

#include "../loopback.h"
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

std::size_t fd_count(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// The most memory the process has held so far.
std::uint64_t peak_rss(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Answers one request on lfd with a 200 and body, then closes.
void answer_once(int lfd, const std::string& body) {
  int peer = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
  if (peer < 0) return;
  std::string head;
  char c;
  while (!head.ends_with("\r\n\r\n") && ::read(peer, &c, 1) == 1) head += c;
  send_all(peer, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                     body);
  ::close(peer);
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
    auto listener = nb::test::bind_loopback(4);
    Child dl({LAN_SERVER_PROBE, "download", listener.url("/file?id=x"), "big.iso"});
    int peer = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer, 0);
    send_all(peer, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\n" + std::string(200000, 'd'));
    ASSERT_TRUE(wait_for([&] { return !partials(downloads).empty(); }));
    dl.kill_now();
    ::close(peer);
    ::close(listener.fd);
  }
  ASSERT_EQ(partials(received).size(), 1u);
  ASSERT_EQ(partials(downloads).size(), 1u);
  const fs::path killed_download = downloads / partials(downloads)[0];
  // A finished download that a peer named like a partial is the user's file.
  const std::string like_partial = ".incoming-0123456789abcdef.part";
  {
    auto listener = nb::test::bind_loopback(4);
    std::thread peer([&] { answer_once(listener.fd, "the user's file"); });
    Child dl({LAN_SERVER_PROBE, "download", listener.url("/file?id=x"), like_partial});
    EXPECT_EQ(dl.line(), "OK");
    peer.join();
    ::close(listener.fd);
  }
  ASSERT_EQ(read_file(downloads / like_partial), "the user's file");
  // Look-alikes that are not the program's own partials stay: one of the exact form too, as any
  // other program may leave it in the user's download folder.
  const std::vector<fs::path> others = {downloads / "film.mkv.part", downloads / ".incoming-notmine.part",
                                        downloads / ".incoming-fedcba9876543210.part",
                                        received / "1700000000000_kept.txt"};
  for (const auto& p : others) write_file(p, "x");
  // Where the file system keeps no marks, the program cannot tell its partials and keeps them.
  bool marks = ::setxattr(others[0].c_str(), "user.test", "1", 1, 0) == 0;

  Child next({LAN_SERVER_PROBE, "serve", "0"});
  ASSERT_GT(std::atoi(next.line().c_str()), 0);
  EXPECT_EQ(partials(received), std::vector<std::string>{});
  EXPECT_EQ(fs::exists(killed_download), !marks);
  for (const auto& p : others) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(read_file(downloads / like_partial), "the user's file");
  ::unsetenv("TMPDIR");
  ::unsetenv("XDG_CONFIG_HOME");
  if (old_home) ::setenv("HOME", saved_home.c_str(), 1);
}

// ---- a hostile host with several addresses, in a network of the test's own ------------------

// The probe serving in this test's own network namespace; skips without one.
#define START_PROBE_IN_OWN_NETWORK(probe, soft_limit)                                 \
  if (!enter_own_network_namespace()) GTEST_SKIP() << "network namespaces need root"; \
  TempDir tmp;                                                                        \
  ::setenv("TMPDIR", tmp.path.c_str(), 1);                                            \
  Child probe({LAN_SERVER_PROBE, "serve", soft_limit});                               \
  ::unsetenv("TMPDIR");                                                               \
  const auto port = static_cast<std::uint16_t>(std::atoi(probe.line().c_str()));      \
  ASSERT_GT(port, 0)

Response request_from(const char* source, std::uint16_t port, const std::string& request) {
  int fd = connect_from(source, port);
  if (fd < 0) return {};
  send_all(fd, request);
  ::shutdown(fd, SHUT_WR);
  Response r = parse_response(recv_all(fd, 10000));
  ::close(fd);
  return r;
}

const std::string kClip =
    R"({"content":"hi","content_type":"text","sender_id":"d1","sender_name":"Laptop","sender_platform":"linux","timestamp":1})";

std::string push_request() {
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nDATA\r\n--B--\r\n";
  return http_request("POST", "/file", body, {"Content-Type: multipart/form-data; boundary=B"});
}

TEST(LanLimits, EndlessChunkLinesAndTrailersFromThreeAddressesHoldNoMemory) {
  START_PROBE_IN_OWN_NETWORK(probe, "0");
  ASSERT_EQ(request_from("127.0.0.1", port, http_request("GET", "/ping", "")).status, 200);
  const std::uint64_t before = peak_rss(probe.pid);

  const std::string clip = "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
  const std::string file = "POST /file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n";
  char size_line[16];
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", kClip.size());
  const std::string one_chunk = size_line + kClip + "\r\n";
  struct Kind {
    std::string head, start, filler;  // filler repeated without end after start
    int status;
  };
  const std::vector<Kind> kinds = {
      {clip, "1;ext=", "a", 400},
      {clip, one_chunk + "0\r\nX-T: ", "a", 400},
      {file, "1;ext=", "a", 400},
      {file, "0\r\n", "X-T: a\r\n", 400},
  };
  constexpr std::size_t kEach = 32u << 20;  // what each connection would send without a reply
  std::vector<Response> replies(3 * kinds.size());
  std::vector<std::thread> senders;
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t k = 0; k < kinds.size(); ++k)
      senders.emplace_back([&, a, k] {
        const Kind& kind = kinds[k];
        std::string source = "127.0.4." + std::to_string(a + 1);
        int fd = connect_from(source.c_str(), port);
        if (fd < 0) return;
        std::size_t sent = 0;
        auto endless = [&, first = true](std::string& out) mutable {
          if (sent >= kEach) return false;
          out = first ? kind.start : std::string();
          first = false;
          while (out.size() < (256u << 10)) out += kind.filler;
          sent += out.size();
          return true;
        };
        replies[a * kinds.size() + k] =
            parse_response(send_streamed(fd, kind.head + "Transfer-Encoding: chunked\r\n\r\n", endless, 5000));
        ::close(fd);
      });
  for (auto& t : senders) t.join();
  for (std::size_t i = 0; i < replies.size(); ++i) EXPECT_EQ(replies[i].status, kinds[i % kinds.size()].status) << i;
  // Twelve connections at once held no more than their bounded buffers.
  EXPECT_LE(peak_rss(probe.pid) - before, 32u << 20);
  EXPECT_EQ(request_from("127.0.0.1", port, http_request("GET", "/ping", "")).status, 200);
}

TEST(LanLimits, TricklingBodiesFromEightAddressesLeaveAPeerServed) {
  START_PROBE_IN_OWN_NETWORK(probe, "1024");  // 128 connections in all, 16 from one address

  // A stranger fills every slot: 16 bodies from each of 8 addresses, one byte every 3 s, and
  // opens a new one at once for each that is closed.
  const std::string head =
      "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
  struct Body {
    std::string source;
    int fd = -1;
    bool first = true;  // one of the 128 opened at the start
  };
  std::vector<Body> bodies;
  for (int a = 1; a <= 8; ++a)
    for (int i = 0; i < 16; ++i) {
      Body b{"127.0.2." + std::to_string(a)};
      b.fd = connect_from(b.source.c_str(), port);
      ASSERT_GE(b.fd, 0);
      ASSERT_TRUE(send_all(b.fd, head));
      bodies.push_back(b);
    }
  std::atomic<bool> stop = false;
  std::atomic<int> first_closed = 0;
  std::thread stranger([&] {
    auto next_byte = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!stop) {
      for (auto& b : bodies) {
        pollfd p{b.fd, POLLIN | POLLRDHUP, 0};
        if (b.fd >= 0 && ::poll(&p, 1, 0) == 0) continue;
        if (b.fd >= 0) ::close(b.fd);
        if (b.first) ++first_closed;
        b.first = false;
        b.fd = connect_from(b.source.c_str(), port);
        if (b.fd >= 0 && !send_all(b.fd, head)) {
          ::close(b.fd);
          b.fd = -1;
        }
      }
      if (std::chrono::steady_clock::now() >= next_byte) {
        for (auto& b : bodies)
          if (b.fd >= 0) ::send(b.fd, "a", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        next_byte += std::chrono::seconds(3);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto& b : bodies)
      if (b.fd >= 0) ::close(b.fd);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // A peer from another address is served all along, and at once.
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"/clip", http_request("POST", "/clip", kClip, {"Content-Type: application/json"})},
      {"/file", push_request()},
      {"/ping", http_request("GET", "/ping", "")}};
  auto start = std::chrono::steady_clock::now();
  int served = 0;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(14)) {
    for (const auto& [route, request] : requests) {
      auto t = std::chrono::steady_clock::now();
      Response r = request_from("127.0.3.1", port, request);
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
      EXPECT_EQ(r.status, 200) << route << " after "
                               << std::chrono::duration_cast<std::chrono::seconds>(t - start).count() << " s";
      EXPECT_LT(took.count(), 3000) << route;
      served += r.status == 200;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GT(served, 30);
  // The bodies that fell behind the minimum rate were cut off, not held for ever.
  EXPECT_TRUE(wait_for([&] { return first_closed == 128; }, 5000)) << first_closed;
  stop = true;
  stranger.join();
  EXPECT_TRUE(probe.running());
}

// Strangers from eight addresses hold every slot with clips that declare 100 MiB, send a 70 KiB
// burst and then trickle just above the minimum rate, and reconnect at once when cut, so every
// slot the peers take sets off a chain of strangers taking each other's. Held for well over two
// rate windows and past the body grace: the account's device (a slow push and quick clips) keeps
// its transfers, and so does a slow download from an address the server does not know, by its
// rate alone.
TEST(LanLimits, StrangersThatBarelyKeepUpNeverTakeAPeersTransfers) {
  if (!enter_own_network_namespace()) GTEST_SKIP() << "network namespaces need root";
  TempDir tmp;
  const fs::path offer = tmp.path / "offer.bin";
  write_file(offer, std::string(16 << 20, 'o'));
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  // 128 connections in all, 16 from one address; 127.0.3.1 is the account's device.
  Child server({LAN_SERVER_PROBE, "serve", "1024", offer.string(), "127.0.3.1"});
  ::unsetenv("TMPDIR");
  const auto port = static_cast<std::uint16_t>(std::atoi(server.line().c_str()));
  ASSERT_GT(port, 0);

  constexpr auto kHold = std::chrono::seconds(30);
  const auto start = std::chrono::steady_clock::now();
  auto held = [&] { return std::chrono::steady_clock::now() - start < kHold; };
  auto secs = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  // A download from an address the server does not know, read at 128 KiB/s, begun before the
  // strangers come.
  std::atomic<std::uint64_t> downloaded = 0;
  std::atomic<double> download_cut_at = -1;
  std::thread download([&] {
    int fd = connect_from("127.0.3.2", port, 64 << 10);
    if (fd < 0 || !send_all(fd, http_request("GET", "/file?id=offer", ""))) {
      download_cut_at = 0;
      return;
    }
    std::vector<char> buf(13 << 10);
    while (held()) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        download_cut_at = secs();
        break;
      }
      if (n > 0) downloaded += static_cast<std::uint64_t>(n);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
  });
  ASSERT_TRUE(wait_for([&] { return downloaded > 0 || download_cut_at != -1; }));
  const std::string head =
      "POST /clip HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: 104857600\r\n\r\n";
  const std::string burst(70 << 10, '"');
  struct Stranger {
    std::string source;
    int fd = -1;
  };
  std::vector<Stranger> strangers;
  for (int a = 1; a <= 8; ++a)
    for (int i = 0; i < 16; ++i) strangers.push_back({"127.0.2." + std::to_string(a)});
  auto open_one = [&](Stranger& s) {
    s.fd = connect_from(s.source.c_str(), port);
    if (s.fd >= 0 && !send_all(s.fd, head + burst)) {
      ::close(s.fd);
      s.fd = -1;
    }
  };
  for (auto& s : strangers) open_one(s);
  std::atomic<bool> stop = false;
  std::atomic<long> reconnects = 0;
  std::thread stranger([&] {
    auto next = std::chrono::steady_clock::now();
    const std::string trickle(123, '"');  // 1.2 KiB/s in steps of 100 ms
    while (!stop) {
      for (auto& s : strangers) {
        pollfd p{s.fd, POLLIN | POLLRDHUP, 0};
        if (s.fd >= 0 && ::poll(&p, 1, 0) == 0) continue;
        if (s.fd >= 0) ::close(s.fd);
        ++reconnects;
        open_one(s);
      }
      if (std::chrono::steady_clock::now() >= next) {
        for (auto& s : strangers)
          if (s.fd >= 0) ::send(s.fd, trickle.data(), trickle.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        next += std::chrono::milliseconds(100);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (auto& s : strangers)
      if (s.fd >= 0) ::close(s.fd);
  });
  ASSERT_TRUE(wait_for([&] { return fd_count(server.pid) >= 128; }, 20000));

  // A push at 3 KiB/s from the account's device, with its body far from done when the hold ends.
  std::atomic<double> push_cut_at = -1;
  std::thread push([&] {
    const std::string part = "--B\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    const std::string h =
        "POST /file HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; boundary=B\r\n"
        "Content-Length: 1048576\r\n\r\n" +
        part;
    int fd = connect_from("127.0.3.1", port);
    if (fd < 0 || !send_all(fd, h)) {
      push_cut_at = 0;
      return;
    }
    const std::string step(300, 'p');
    while (held()) {
      pollfd p{fd, POLLIN | POLLRDHUP, 0};
      if (::poll(&p, 1, 0) != 0 || ::send(fd, step.data(), step.size(), MSG_NOSIGNAL) < 0) {
        push_cut_at = secs();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::close(fd);
  });
  // Quick clips from the same device, one after another.
  int clips = 0;
  while (held()) {
    auto t = std::chrono::steady_clock::now();
    Response r =
        request_from("127.0.3.1", port, http_request("POST", "/clip", kClip, {"Content-Type: application/json"}));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t);
    EXPECT_EQ(r.status, 200) << "clip at " << secs() << " s";
    EXPECT_LT(took.count(), 5000) << "clip at " << secs() << " s";
    clips += r.status == 200;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  download.join();
  push.join();
  stop = true;
  stranger.join();

  EXPECT_EQ(download_cut_at.load(), -1) << "download cut after " << downloaded.load() << " bytes";
  EXPECT_GT(downloaded.load(), 1u << 20);
  EXPECT_EQ(push_cut_at.load(), -1);
  EXPECT_GT(clips, 10);
  // The strangers were cut and came back all along: the peers held their slots under pressure.
  EXPECT_GT(reconnects.load(), 100) << reconnects.load();
  EXPECT_TRUE(server.running());
}

}  // namespace
