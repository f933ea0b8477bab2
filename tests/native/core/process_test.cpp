// Children started by the program get the standard streams and nothing else:
// not the LAN server's listening socket, not any other descriptor, whether or
// not it was opened close-on-exec.
#include <gtest/gtest.h>
#include <fcntl.h>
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
