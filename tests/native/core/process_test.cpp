// Children started by the program get the standard streams and nothing else:
// not the LAN server's listening socket, not any other descriptor, whether or
// not it was opened close-on-exec.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <sstream>
#include <thread>

#include "common/process.h"
#include "test_support.h"

namespace {

std::string wait_for_file(const std::filesystem::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(p) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return nb::test::read_file(p);
}

TEST(ChildDescriptors, OnlyTheStandardStreamsReachAChild) {
  // A listening socket opened as the LAN server opens its own.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor acceptor(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Inheritable descriptors of every kind: a socket, a pipe, a file.
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  nb::test::TempDir dir;
  int file = ::open((dir.path() / "held").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(sock, 3);
  ASSERT_GE(file, 3);

  const auto out = dir.path() / "fds";
  ASSERT_TRUE(nb::spawn_detached({NB_FD_PROBE, out.string()}).has_value());
  std::string fds = wait_for_file(out);
  ::close(sock);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  ::close(file);
  ASSERT_FALSE(fds.empty()) << "the probe did not report";
  std::vector<int> open;
  std::istringstream in(fds);
  for (int fd; in >> fd;) open.push_back(fd);
  for (int fd : open) EXPECT_LE(fd, 2) << "descriptor " << fd << " reached the child";
}

}  // namespace

namespace {

// Runs the real program with the given environment only and returns what it
// wrote to standard error (it ends at once here: there is no display).
std::string program_stderr(const std::vector<std::string>& env) {
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  char* argv[] = {const_cast<char*>(NB_PROGRAM), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, NB_PROGRAM, &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(err[1]);
  std::string out;
  if (rc == 0) {
    pollfd p{err[0], POLLIN, 0};
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && ::poll(&p, 1, 1000) >= 0) {
      if (!p.revents) continue;
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
  }
  ::close(err[0]);
  return out;
}

// The program prints its start-up lines with the same code its tests check:
// a value that is not UTF-8 prints as nothing after the "=".
TEST(ProgramStart, WebkitLinesOfTheRealProgram) {
  std::string err = program_stderr({"NEMBROOK_NO_GPU_OVERRIDE=", "WEBKIT_DISABLE_COMPOSITING_MODE=\xff\xfe",
                                    "WEBKIT_DISABLE_DMABUF_RENDERER=ok", "HOME=/nonexistent"});
  EXPECT_NE(err.find("[Nembrook] WEBKIT_DISABLE_COMPOSITING_MODE=\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Nembrook] WEBKIT_DISABLE_DMABUF_RENDERER=ok\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[Nembrook] Detected display server: Unknown\n"), std::string::npos) << err;
  EXPECT_EQ(err.find('\xff'), std::string::npos);
}

}  // namespace
