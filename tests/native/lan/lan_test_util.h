#pragma once
#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/app_handle.h"
#include "lan_server/http_util.h"
#include "lan_server/server.h"

namespace lantest {

namespace fs = std::filesystem;

// Records what the server emits.
class FakeApp : public nb::AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard l(mu_);
    events_.push_back({event, payload});
    cv_.notify_all();
  }
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void focus_main_window() override {}
  [[noreturn]] void exit(int status) override { std::_Exit(status); }

  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::size_t count() {
    std::lock_guard l(mu_);
    return events_.size();
  }
  void clear() {
    std::lock_guard l(mu_);
    events_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
};

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/nb-lan-test-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// Captures what this process writes to standard error while it lives.
class StderrCapture {
 public:
  StderrCapture() {
    char tmpl[] = "/tmp/nb-lan-stderr-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(2);
    ::dup2(fd_, 2);
  }
  ~StderrCapture() {
    restore();
    ::unlink(path_.c_str());
  }
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      ::close(fd_);
      saved_ = -1;
    }
  }
  std::string text() const { return read_file(path_); }

 private:
  int fd_ = -1, saved_ = -1;
  std::string path_;
};

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names lower-cased
  std::string body;
  std::string header(const std::string& name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return {};
  }
};

inline int connect_local(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection to 127.0.0.1:port from the given loopback address.
// rcvbuf: a receive buffer of that size, so that a client that reads slowly is not helped along by
// the kernel holding most of the reply for it (0: the system's).
inline int connect_from(const char* source, std::uint16_t port, int rcvbuf = 0) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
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

// Moves this test process (the calling thread, and what it starts later) into a network
// namespace of its own with its loopback device up: a hostile host's many addresses, kept
// away from the machine's own network. False without the right to.
inline bool enter_own_network_namespace() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool up =
      s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(s, SIOCSIFFLAGS, &ifr)) == 0;
  if (s >= 0) ::close(s);
  return up;
}

inline bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

inline std::string recv_all(int fd, int timeout_ms = 60000) {
  std::string out;
  char buf[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Sends head, then a body made piece by piece by `next` (which appends to its argument and
// returns false once nothing is left), never holding all of it; stops sending once the server
// answers or closes. Gives what the server sent until it closed or fell silent.
inline std::string send_streamed(int fd, std::string_view head, const std::function<bool(std::string&)>& next,
                                 int timeout_ms = 60000) {
  std::string pending(head);
  std::size_t off = 0;
  bool more = true;
  for (;;) {
    if (off == pending.size()) {
      pending.clear();
      off = 0;
      if (more) more = next(pending);
      if (pending.empty()) break;
    }
    pollfd p{fd, POLLIN | POLLOUT, 0};
    if (::poll(&p, 1, timeout_ms) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR))) break;
    ssize_t n = ::send(fd, pending.data() + off, pending.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n > 0) off += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  return recv_all(fd, timeout_ms);
}

// Parses one response; returns the rest in *rest.
inline Response parse_response(const std::string& raw, std::string* rest = nullptr) {
  Response r;
  auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, end));
  std::string line;
  std::getline(head, line);
  if (line.size() > 12) r.status = std::stoi(line.substr(9, 3));
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto c = line.find(':');
    std::string k = line.substr(0, c);
    for (auto& ch : k) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string v = line.substr(c + 1);
    while (!v.empty() && v.front() == ' ') v.erase(0, 1);
    if (k == "content-length") length = std::stoull(v);
    r.headers.emplace_back(k, v);
  }
  r.body = raw.substr(end + 4, length);
  if (rest) *rest = raw.size() > end + 4 + length ? raw.substr(end + 4 + length) : std::string();
  return r;
}

// One request on a fresh connection, sent in pieces of `piece` bytes (0: at once).
inline Response raw_request(std::uint16_t port, const std::string& request, std::size_t piece = 0) {
  int fd = connect_local(port);
  if (fd < 0) return {};
  if (piece == 0) {
    send_all(fd, request);
  } else {
    for (std::size_t i = 0; i < request.size(); i += piece) {
      send_all(fd, std::string_view(request).substr(i, piece));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  ::shutdown(fd, SHUT_WR);
  std::string raw = recv_all(fd);
  ::close(fd);
  return parse_response(raw);
}

inline std::string http_request(const std::string& method, const std::string& target, const std::string& body,
                                const std::vector<std::string>& headers = {}) {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (!body.empty() || method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Runs argv, returns exit status and standard output (standard error too when asked).
struct ProcResult {
  int status = -1;
  std::string out, err;
};
inline ProcResult run_process(const std::vector<std::string>& argv, const std::string& stdin_data = {}) {
  int out[2], err[2], in[2];
  if (::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(in, O_CLOEXEC)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  std::thread feeder([&] {
    std::string_view d = stdin_data;
    while (!d.empty()) {
      ssize_t w = ::write(in[1], d.data(), d.size());
      if (w <= 0) break;
      d.remove_prefix(static_cast<std::size_t>(w));
    }
    ::close(in[1]);
  });
  ProcResult r;
  std::thread eat_err([&] {
    char b[4096];
    ssize_t n;
    while ((n = ::read(err[0], b, sizeof b)) > 0) r.err.append(b, static_cast<std::size_t>(n));
  });
  char b[4096];
  ssize_t n;
  while ((n = ::read(out[0], b, sizeof b)) > 0) r.out.append(b, static_cast<std::size_t>(n));
  eat_err.join();
  feeder.join();
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// Polls f until it holds or the time is up; gives its last answer.
template <class F>
bool wait_for(F&& f, int ms = 20000) {
  for (int i = 0; i < ms / 20; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return f();
}

inline std::size_t open_fd_count() {
  std::size_t n = 0;
  for (auto& e : fs::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// A LAN server on 127.0.0.1 with a free port, with TMPDIR pointing into a private test folder.
class ServerTest : public ::testing::Test {
 protected:
  FakeApp app;
  TempDir tmp;
  std::unique_ptr<nb::lan::LanServer> server;
  std::thread thread;
  std::uint16_t port = 0;

  void SetUp() override {
    ::setenv("TMPDIR", tmp.path.c_str(), 1);
    server = std::make_unique<nb::lan::LanServer>(app, 0, "127.0.0.1");
    ASSERT_TRUE(server->bind());
    port = server->port();
    thread = std::thread([this] { server->run(); });
  }
  void TearDown() override {
    server->stop();
    thread.join();
    server.reset();
    ::unsetenv("TMPDIR");
  }
  std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
  fs::path received_folder() const { return tmp.path / "nembrook_lan"; }
  std::vector<std::string> received_names() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(received_folder(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

}  // namespace lantest
