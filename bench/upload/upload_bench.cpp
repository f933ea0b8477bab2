// Streams a 512 MiB file to a local HTTP sink with upload_file_from_path and
// with `curl -T` to the same sink, and reports throughput and memory growth.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/sync_helpers.h"

extern char** environ;
namespace fs = std::filesystem;

namespace {

// 512 MiB, an exact multiple of the 1 MiB block written below, so the file holds exactly kFileSize
// bytes.
constexpr std::size_t kFileSize = 512ull * 1024 * 1024;
// Only the fastest round of each side is reported, together with the largest memory growth seen in
// any round.
constexpr int kRounds = 3;

// Discards PUT bodies and answers 200; answers "100 Continue" when asked.
[[noreturn]] void run_sink(int listen_fd) {
  // A 1 MiB scratch buffer shared by both read loops: headers arrive in 4096-byte steps, the body
  // in full-buffer steps.
  std::vector<char> buf(1 << 20);
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) continue;
    std::string head;
    // Reads until the blank line that ends the headers; a peer that closes first leaves no
    // terminator, and the connection is dropped below.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf.data(), 4096, 0);
      if (n <= 0) break;
      head.append(buf.data(), static_cast<std::size_t>(n));
    }
    std::size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) {
      ::close(fd);
      continue;
    }
    std::string lower = head.substr(0, end);
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::size_t want = 0;
    // Header names are matched on the lowercased copy; 15 is the length of "content-length:", and
    // stoull skips the spaces after the colon.
    if (auto at = lower.find("content-length:"); at != std::string::npos) want = std::stoull(lower.substr(at + 15));
    if (lower.find("expect: 100-continue") != std::string::npos) {
      const char cont[] = "HTTP/1.1 100 Continue\r\n\r\n";
      ::send(fd, cont, sizeof cont - 1, MSG_NOSIGNAL);
    }
    // Body bytes that came in with the headers count toward Content-Length: a 300-byte head with
    // its terminator at index 200 leaves 300 - 200 - 4 = 96 body bytes already received.
    std::size_t got = head.size() - end - 4;
    while (got < want) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Connection: close tells the client that no further request can follow on this socket, since
    // it is closed right after.
    const char ok[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    ::send(fd, ok, sizeof ok - 1, MSG_NOSIGNAL);
    ::close(fd);
  }
}

// Counts the events the upload emits, so the report can show how many progress events a run
// produced; exit aborts the whole process.
struct NullApp : nb::AppHandle {
  int events = 0;
  void emit(const std::string&, const nlohmann::json&) override { ++events; }
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void focus_main_window() override {}
  [[noreturn]] void exit(int) override { std::abort(); }
};

// The number after `key` on the first /proc/self/status line starting with it (kB for the Vm lines
// used here), or -1 when no line matches; rfind(key, 0) == 0 is a starts-with test.
long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
  return -1;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Rate of one whole-file transfer: 512 MiB in 2.0 s gives 256 MiB/s.
double mib_per_s(double secs) { return static_cast<double>(kFileSize) / (1024.0 * 1024.0) / secs; }

}  // namespace

int main() {
  int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd, 8);
  // sin_port was left at 0, so bind let the kernel pick a free port; getsockname reads it back for
  // the URL.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/sink";

  // The sink runs in its own process so its buffers do not count as ours.
  pid_t sink = ::fork();
  // The child never returns from run_sink. The parent then closes its own copy of the listening
  // socket, so only the sink accepts.
  if (sink == 0) run_sink(listen_fd);
  ::close(listen_fd);

  char tmpl[] = "/tmp/nb-upload-bench-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  fs::path file = dir / "big.bin";
  {
    std::vector<char> block(1 << 20);
    // One 1 MiB pattern, written 512 times to fill the file.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + 7);
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < kFileSize / block.size(); ++i)
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }

  // Larger than any real timing, so the first successful round always replaces them.
  double best_ours = 1e9, best_curl = 1e9;
  long max_growth_kib = 0;
  int events = 0;
  bool failed = false;
  for (int round = 0; round < kRounds; ++round) {
    {
      NullApp app;
      std::ofstream("/proc/self/clear_refs") << "5";  // peak RSS := current RSS
      // Growth is peak minus the resident size just before the call, so memory kept from earlier
      // rounds is not counted.
      long before = status_kib("VmRSS:");
      auto t0 = std::chrono::steady_clock::now();
      auto r = nb::commands::upload_file_from_path(app, "bench", file.string(), url, "application/octet-stream");
      double secs = seconds_since(t0);
      long peak = status_kib("VmHWM:");
      if (!r) {
        std::fprintf(stderr, "upload failed: %s\n", r.error().c_str());
        failed = true;
        break;
      }
      best_ours = std::min(best_ours, secs);
      max_growth_kib = std::max(max_growth_kib, peak - before);
      // Overwritten each round, so the count printed comes from the last successful round.
      events = app.events;
    }
    {
      std::vector<std::string> args = {"curl", "-sS", "-o", "/dev/null", "-T", file.string(), url};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      auto t0 = std::chrono::steady_clock::now();
      pid_t pid;
      if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl not found\n");
        failed = true;
        break;
      }
      int status = 0;
      ::waitpid(pid, &status, 0);
      double secs = seconds_since(t0);
      // curl dying by a signal or exiting non-zero fails the whole bench.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl -T failed\n");
        failed = true;
        break;
      }
      best_curl = std::min(best_curl, secs);
    }
  }

  ::kill(sink, SIGTERM);
  ::waitpid(sink, nullptr, 0);
  // Removes the temporary directory and its 512 MiB file whether or not a round failed.
  fs::remove_all(dir);
  if (failed) return 1;

  std::printf("upload of %zu MiB to a local sink, best of %d rounds\n", kFileSize >> 20, kRounds);
  std::printf("  upload_file_from_path: %8.1f MiB/s (%.3f s), %d progress events\n", mib_per_s(best_ours), best_ours,
              events);
  std::printf("  curl -T (reference):   %8.1f MiB/s (%.3f s)\n", mib_per_s(best_curl), best_curl);
  // A ratio of rates equals the inverse ratio of times: curl at 1.0 s and ours at 1.25 s give
  // 0.80.
  std::printf("  throughput ratio (ours / curl -T): %.2f (goal >= 0.80)\n", best_curl / best_ours);
  std::printf("  peak resident memory growth: %.1f MiB (goal <= 32 MiB)\n", max_growth_kib / 1024.0);
  return 0;
}
