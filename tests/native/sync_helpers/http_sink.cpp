/*
 * Runs a small HTTP server on a loopback port for tests. The constructor binds the socket and
 * starts serve on its own thread. serve takes one connection at a time and passes it to handle,
 * which parses the request head, reads the body up to Content-Length, records a Request and
 * replies with the fixed status line. requests() copies the records under the same mutex, so a
 * test can read them while the server thread runs. The destructor shuts down the listening socket,
 * which ends the accept loop before the join.
 */
#include "http_sink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "../loopback.h"

// Returns the first header with exactly this name. Names are stored lower-cased, so callers must
// pass lower-case names. A missing header and an empty value both give "", which is why has()
// exists.
std::string HttpSink::Request::header(const std::string& name) const {
  for (auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}
bool HttpSink::Request::has(const std::string& name) const {
  return std::any_of(headers.begin(), headers.end(), [&](auto& h) { return h.first == name; });
}

HttpSink::HttpSink(std::string status_line, int read_delay_ms)
    : status_line_(std::move(status_line)), read_delay_ms_(read_delay_ms) {
  // With a delay, the receive buffer is shrunk to 32 KiB, so the kernel cannot soak up most of an
  // upload ahead of the slow reads.
  auto socket = nb::test::bind_loopback(8, [this](int fd) {
    if (read_delay_ms_ > 0) {
      // A small window, as a slow link gives: the sender sees its bytes leave slowly.
      int small = 32 * 1024;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
  });
  listen_fd_ = socket.fd;
  port_ = socket.port;
  // The thread starts last, because serve reads listen_fd_ and must see it set.
  thread_ = std::thread([this] { serve(); });
}

HttpSink::~HttpSink() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The shutdown above must come first: without it, accept4 would keep the thread blocked and the
  // join would never return.
  thread_.join();
  ::close(listen_fd_);
}

std::string HttpSink::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<HttpSink::Request> HttpSink::requests() {
  std::lock_guard lock(mutex_);
  return requests_;
}

void HttpSink::serve() {
  for (;;) {
    // A negative result ends the loop, both after the destructor's shutdown and on any other
    // accept error.
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    // One connection is handled at a time, so concurrent clients are served one after another from
    // the backlog.
    handle(fd);
    ::close(fd);
  }
}

void HttpSink::handle(int fd) {
  std::string data;
  char buf[65536];
  std::size_t head_end;
  // Reads until the blank line that ends the head. A peer that closes or fails before that leaves
  // no Request recorded.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  Request req;
  std::string head = data.substr(0, head_end);
  // Bytes received past the head already belong to the body.
  std::string body = data.substr(head_end + 4);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  req.method = first.substr(0, first.find(' '));
  // The target is the text between the first and last spaces. For "PUT /x HTTP/1.1", find gives 3
  // and rfind gives 6, so substr(4, 2) yields "/x".
  req.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
  // With no CRLF in the head there is only a request line and no headers to parse.
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string line = head.substr(pos, end - pos);
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    req.headers.emplace_back(name, value);
    pos = end + 2;
  }
  // Without a Content-Length header the expected body length is 0.
  std::size_t want = req.has("content-length") ? std::stoull(req.header("content-length")) : 0;
  while (body.size() < want) {
    if (read_delay_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms_));
    // With a delay each read takes at most 16 KiB, so the throughput is bounded. For example, 16
    // KiB per 40 ms is about 400 KB/s.
    ssize_t n = ::recv(fd, buf, read_delay_ms_ > 0 ? 16 * 1024 : sizeof buf, 0);
    // A close or error from the peer stops the read early, which leaves the body short.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  // complete holds only for an exact match, so a body that is longer than announced also counts as
  // incomplete.
  req.complete = body.size() == want;
  req.body = std::move(body);
  {
    // The request is recorded before any reply is sent, so a client that already has its response
    // always finds its request in requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  // An incomplete request gets no reply; the connection is simply closed by serve.
  if (!req.complete) return;
  // The body is always the same five bytes, matching the Content-Length, whatever the status line
  // says.
  std::string reply = "HTTP/1.1 " + status_line_ + "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nnope!";
  ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}
