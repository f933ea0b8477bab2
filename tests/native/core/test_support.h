#pragma once
#include <arpa/inet.h>
#include <filesystem>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fstream>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../loopback.h"

extern char** environ;

namespace nb::test {

// A fresh folder under the temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "nb-core-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& content) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child process that is always stopped and waited for. With capture_stdout,
// first_line() reads its first line of output (e.g. the port it listens on).
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, bool capture_stdout = false,
                 const std::optional<std::string>& stdin_text = std::nullopt) {
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (capture_stdout && ::pipe(out) == 0) {
      posix_spawn_file_actions_adddup2(&fa, out[1], 1);
      posix_spawn_file_actions_addclose(&fa, out[0]);
      posix_spawn_file_actions_addclose(&fa, out[1]);
    }
    if (stdin_text && ::pipe(in) == 0) {
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
      posix_spawn_file_actions_addclose(&fa, in[0]);
      posix_spawn_file_actions_addclose(&fa, in[1]);
    }
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], &fa, nullptr, cargv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (out[1] >= 0) {
      ::close(out[1]);
      out_ = ::fdopen(out[0], "r");
    }
    if (in[0] >= 0) {
      ::close(in[0]);
      std::string text = *stdin_text;
      ssize_t n = ::write(in[1], text.data(), text.size());
      (void)n;
      ::close(in[1]);
    }
  }
  ~Child() { stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  std::string first_line() {
    if (!out_) return "";
    char buf[512];
    if (!std::fgets(buf, sizeof buf, out_)) return "";
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }

  // Waits for a child that ends by itself; returns its exit status.
  int wait() {
    int status = 0;
    if (pid_ > 0) {
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
      pid_ = -1;
    }
    return status;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (out_) {
      std::fclose(out_);
      out_ = nullptr;
    }
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

// A host that accepts connections (in the kernel's queue) and never answers,
// like a hung back end or a half-open connection after suspend.
class SilentServer {
 public:
  SilentServer() {
    auto socket = bind_loopback(512);
    fd_ = socket.fd;
    port_ = socket.port;
  }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace nb::test
