#pragma once
// Internals of the LAN server shared by its route handlers.
#include <utility>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/app_handle.h"
#include "limits.h"

namespace nb::lan {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
template <class T = void>
using awaitable = asio::awaitable<T>;
using asio::use_awaitable;

inline constexpr std::chrono::seconds kHeaderTimeout{60};
inline constexpr std::chrono::seconds kIoTimeout{60};
inline constexpr std::size_t kHeaderLimit = 64 * 1024;
// Unread bytes a connection holds: the head, or a chunk-size line or trailer section being read.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit;
inline constexpr std::size_t kChunk = 1 << 20;

class Connection;

// The received files folder as the uploads see it; the server's loop only.
struct ReceivedSpace {
  std::uint64_t finished = 0;  // bytes of finished files, as last counted
  std::uint64_t writing = 0;   // bytes of the fields all uploads are writing or keep
};

struct ServerContext {
  AppHandle& app;
  asio::io_context& ioc;
  asio::thread_pool& file_pool;
  ConnectionTable& connections;
  BodyBudget& body_budget;
  const ServerLimits& limits;
  ReceivedSpace& received;
  // The connections holding a slot, to end those that lose theirs.
  std::unordered_map<ConnectionTable::Id, std::weak_ptr<Connection>>& live;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct BodyRead {
  std::size_t n = 0;
  bool end = false;
  bool limit = false;  // more than the body limit arrived
  std::string error;   // the connection broke
  bool failed() const { return limit || !error.empty(); }
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(ServerContext& ctx, tcp::socket sock, ConnectionTable::Id slot);
  // Serves requests until the connection ends; keeps the connection alive meanwhile.
  static awaitable<void> serve(std::shared_ptr<Connection> self);

  // --- for handlers ---
  ServerContext& ctx;
  const std::string& peer_ip() const { return peer_ip_; }
  const http::request_parser<http::buffer_body>::value_type& request() const { return parser_->get(); }
  std::string_view target_query() const { return query_; }
  bool is_head() const { return request().method() == http::verb::head; }
  std::optional<std::uint64_t> content_length() const {
    auto n = parser_->content_length();
    return n ? std::optional<std::uint64_t>(*n) : std::nullopt;
  }

  awaitable<BodyRead> read_body(char* dst, std::size_t cap);
  awaitable<bool> send(unsigned status, const Headers& headers, std::string_view body);
  awaitable<bool> send_text(unsigned status, std::string_view text);
  awaitable<bool> send_json(unsigned status, const std::string& json);
  awaitable<bool> send_empty(unsigned status, const Headers& extra = {});
  // Streams count bytes of fd from offset 0 after the headers were sent.
  awaitable<bool> send_file_body(int fd, std::uint64_t count);
  // The reply ends the connection (the body was not read to its end).
  void close_after_reply() { close_ = true; }
  void arm(std::chrono::steady_clock::duration d) { set_deadline(std::chrono::steady_clock::now() + d); }
  tcp::socket& socket() { return sock_; }
  bool timed_out() const { return timed_out_; }
  // Ends the connection as a time-out would: it lost its slot to a newer one.
  void evict();

 private:
  awaitable<void> run();
  awaitable<void> watchdog(std::shared_ptr<Connection> self);
  awaitable<bool> route();
  bool from_browser() const;
  awaitable<bool> finish_body();
  awaitable<void> linger_close();
  awaitable<bool> write_all(std::string_view a, std::string_view b = {});
  void set_deadline(std::chrono::steady_clock::time_point t);
  // Waits on the peer until t; meanwhile the slot may go to a newcomer when all are taken.
  void wait_on_peer(std::chrono::steady_clock::time_point t);
  void stop_waiting_on_peer();
  void body_arrived(std::size_t n);
  void wait_for_body();

  tcp::socket sock_;
  ConnectionTable::Id slot_;
  std::string peer_ip_;
  beast::flat_buffer buf_{kReadBufferLimit};
  std::optional<http::request_parser<http::buffer_body>> parser_;
  std::string path_, query_;
  bool chunked_ = false;
  std::uint64_t remaining_ = 0;
  std::uint64_t body_read_ = 0;
  std::chrono::steady_clock::time_point body_due_;  // when the body falls behind kMinBodyRate
  bool body_end_ = false;
  bool body_broken_ = false;
  bool expect_continue_ = false;
  bool close_ = false;
  bool finished_ = false;
  bool timed_out_ = false;
  bool waiting_ = false;  // on the peer, with a due time in the connection table
  std::chrono::steady_clock::time_point deadline_;
  asio::steady_timer timer_;
};

// Route handlers; each returns false when the connection must end.
awaitable<bool> handle_ping(Connection& c);
awaitable<bool> handle_clip(Connection& c);
awaitable<bool> handle_file_download(Connection& c);
awaitable<bool> handle_file_upload(Connection& c);

}  // namespace nb::lan
