#pragma once
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1 that records each
// request and answers every one with the same status line.
class HttpSink {
 public:
  struct Request {
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::string body;
    bool complete = false;  // the whole announced body arrived
    std::string header(const std::string& name) const;
    bool has(const std::string& name) const;
  };

  // With read_delay_ms, the body is read slowly: one read, then that pause.
  explicit HttpSink(std::string status_line = "200 OK", int read_delay_ms = 0);
  ~HttpSink();
  std::string url(const std::string& path = "/upload") const;
  std::vector<Request> requests();

 private:
  void serve();
  void handle(int fd);

  std::string status_line_;
  int read_delay_ms_ = 0;
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Request> requests_;
};
