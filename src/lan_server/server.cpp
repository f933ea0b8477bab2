#include "server.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <csignal>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <thread>

#include "common/contract.h"
#include "clip_payload.h"
#include "connection.h"
#include "http_util.h"
#include "known_peers.h"
#include "received_files.h"

namespace nb::lan {

// ---- connection -----------------------------------------------------------------------------

Connection::Connection(ServerContext& c, tcp::socket sock, ConnectionTable::Id slot)
    : ctx(c), sock_(std::move(sock)), slot_(slot), timer_(sock_.get_executor()) {
  boost::system::error_code ec;
  auto ep = sock_.remote_endpoint(ec);
  if (!ec) peer_ip_ = ep.address().to_string();
  sock_.set_option(tcp::no_delay(true), ec);
}

awaitable<void> Connection::watchdog(std::shared_ptr<Connection> self) {
  while (!finished_) {
    timer_.expires_at(deadline_);
    boost::system::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(use_awaitable, ec));
    if (finished_) break;
    if (std::chrono::steady_clock::now() >= deadline_) {
      // Shut down rather than close: the descriptor must stay ours while a handler still holds it.
      timed_out_ = true;
      sock_.shutdown(tcp::socket::shutdown_both, ec);
      sock_.cancel(ec);
      break;
    }
  }
}

void Connection::set_deadline(std::chrono::steady_clock::time_point t) {
  bool sooner = t < deadline_;
  deadline_ = t;
  // The watchdog sleeps until the old deadline: wake it to wait for the new one.
  if (sooner) timer_.cancel();
}

void Connection::wait_on_peer(std::chrono::steady_clock::time_point t) {
  set_deadline(t);
  ctx.connections.set_waiting(slot_, true);
  waiting_ = true;
}

void Connection::stop_waiting_on_peer() {
  if (!waiting_) return;
  waiting_ = false;
  ctx.connections.set_waiting(slot_, false);
}

void Connection::body_arrived(std::size_t n) {
  body_read_ += n;
  ctx.connections.progress(slot_, n);
  body_due_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(static_cast<double>(n) / kMinBodyRate));
}

void Connection::wait_for_body() {
  // What a fast body has bought is kept only up to the time-out for one read.
  body_due_ = std::min(body_due_, std::chrono::steady_clock::now() + kIoTimeout);
  wait_on_peer(body_due_);
}

void Connection::evict() {
  if (finished_) return;
  boost::system::error_code ec;
  timed_out_ = true;
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.cancel(ec);
}

// Asio opens its sockets without close-on-exec: without it a helper the program
// starts (a browser from a link) would keep the port after the program ends.
static void set_cloexec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

static std::string http_date() {
  static thread_local std::time_t cached_at = 0;
  static thread_local std::string cached;
  std::time_t now = std::time(nullptr);
  if (now != cached_at) {
    std::tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached = buf;
    cached_at = now;
  }
  return cached;
}

awaitable<bool> Connection::write_all(std::string_view a, std::string_view b) {
  wait_on_peer(std::chrono::steady_clock::now() + kIoTimeout);
  boost::system::error_code ec;
  std::vector<asio::const_buffer> bufs;
  bufs.emplace_back(a.data(), a.size());
  bufs.emplace_back(b.data(), b.size());
  std::size_t n = co_await asio::async_write(sock_, bufs, asio::redirect_error(use_awaitable, ec));
  ctx.connections.progress(slot_, n);
  stop_waiting_on_peer();
  co_return !ec;
}

awaitable<bool> Connection::send(unsigned status, const Headers& headers, std::string_view body) {
  const char* reason = reason_phrase(status);
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + (reason ? reason : "") + "\r\n";
  bool has_length = false;
  for (const auto& [k, v] : headers) {
    head += k + ": " + v + "\r\n";
    if (k == "Content-Length") has_length = true;
  }
  if (!has_length) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  if (close_) head += "Connection: close\r\n";
  head += "Date: " + http_date() + "\r\n\r\n";
  co_return co_await write_all(head, is_head() ? std::string_view() : body);
}

awaitable<bool> Connection::send_text(unsigned status, std::string_view text) {
  Headers h;
  h.emplace_back("Content-Type", "text/plain; charset=utf-8");
  co_return co_await send(status, h, text);
}

awaitable<bool> Connection::send_json(unsigned status, const std::string& json) {
  Headers h;
  h.emplace_back("Content-Type", "application/json");
  co_return co_await send(status, h, json);
}

awaitable<bool> Connection::send_empty(unsigned status, const Headers& extra) {
  co_return co_await send(status, extra, std::string_view());
}

awaitable<bool> Connection::send_file_body(int fd, std::uint64_t count) {
  if (is_head()) co_return true;
  sock_.native_non_blocking(true);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // Full segments while the file streams; the last partial one goes out when the cork is pulled.
  int on = 1, off_flag = 0;
  ::setsockopt(sock_.native_handle(), IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  struct Uncork {
    int fd, v;
    ~Uncork() { ::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &v, sizeof v); }
  } uncork{sock_.native_handle(), off_flag};
  off_t off = 0;
  std::uint64_t since_yield = 0;
  struct Done {
    Connection& c;
    ~Done() { c.stop_waiting_on_peer(); }
  } done{*this};
  while (static_cast<std::uint64_t>(off) < count) {
    wait_on_peer(std::chrono::steady_clock::now() + kIoTimeout);
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count - off, 4 * kChunk));
    ssize_t n = ::sendfile(sock_.native_handle(), fd, &off, want);
    if (n > 0) {
      ctx.connections.progress(slot_, static_cast<std::uint64_t>(n));
      since_yield += static_cast<std::uint64_t>(n);
      if (since_yield >= 8 * kChunk) {
        // Let other connections run between large pieces.
        since_yield = 0;
        co_await asio::post(sock_.get_executor(), use_awaitable);
        if (timed_out_) co_return false;
      }
      continue;
    }
    if (n == 0) co_return false;  // the file shrank: the promised length cannot be sent
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return false;
    since_yield = 0;
    boost::system::error_code ec;
    co_await sock_.async_wait(tcp::socket::wait_write, asio::redirect_error(use_awaitable, ec));
    if (ec || timed_out_) co_return false;
  }
  co_return true;
}

awaitable<BodyRead> Connection::read_body(char* dst, std::size_t cap) {
  BodyRead r;
  // Once the body has ended or broken, what follows is the server's own work.
  struct Done {
    Connection& c;
    const BodyRead& r;
    ~Done() {
      if (r.end || r.failed()) c.stop_waiting_on_peer();
    }
  } done{*this, r};
  if (body_broken_) {
    r.error = "connection closed before message completed";
    co_return r;
  }
  if (body_end_) {
    r.end = true;
    co_return r;
  }
  if (expect_continue_) {
    expect_continue_ = false;
    if (buf_.size() == 0 && !co_await write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
      body_broken_ = true;
      r.error = "connection closed before message completed";
      co_return r;
    }
  }
  boost::system::error_code ec;
  if (chunked_) {
    for (;;) {
      if (parser_->is_done()) {
        body_end_ = true;
        r.end = true;
        co_return r;
      }
      auto& body = parser_->get().body();
      body.data = dst;
      body.size = cap;
      body.more = true;
      wait_for_body();
      co_await http::async_read_some(sock_, buf_, *parser_, asio::redirect_error(use_awaitable, ec));
      std::size_t got = cap - body.size;
      if (ec == http::error::need_buffer) ec = {};
      if (ec) {
        body_broken_ = true;
        // The parser waits for the end of a chunk-size line or of the trailers in the read buffer.
        r.error = ec == http::error::buffer_overflow ? "chunk size line or trailer section too long" : ec.message();
        co_return r;
      }
      if (got > 0) {
        body_arrived(got);
        if (body_read_ > kBodyLimit) {
          body_broken_ = true;
          r.limit = true;
          co_return r;
        }
        r.n = got;
        co_return r;
      }
    }
  }
  if (remaining_ == 0) {
    body_end_ = true;
    r.end = true;
    co_return r;
  }
  if (body_read_ >= kBodyLimit) {
    body_broken_ = true;
    r.limit = true;
    co_return r;
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({cap, remaining_, kBodyLimit - body_read_}));
  std::size_t n = 0;
  if (buf_.size() > 0) {
    n = std::min(want, buf_.size());
    std::memcpy(dst, buf_.data().data(), n);
    buf_.consume(n);
  } else {
    wait_for_body();
    n = co_await sock_.async_read_some(asio::buffer(dst, want), asio::redirect_error(use_awaitable, ec));
    if (ec) {
      body_broken_ = true;
      r.error = ec == asio::error::eof || timed_out_ ? "connection closed before message completed" : ec.message();
      co_return r;
    }
  }
  remaining_ -= n;
  body_arrived(n);
  r.n = n;
  co_return r;
}

// Reads what is left of a small body so the connection can carry the next request.
awaitable<bool> Connection::finish_body() {
  if (body_broken_) co_return false;
  if (!chunked_ && remaining_ > kChunk) co_return false;
  std::vector<char> sink(64 * 1024);
  std::uint64_t drained = 0;
  for (;;) {
    BodyRead r = co_await read_body(sink.data(), sink.size());
    if (r.end) co_return true;
    if (r.failed()) co_return false;
    drained += r.n;
    if (drained > kChunk) co_return false;
  }
}

awaitable<void> Connection::linger_close() {
  boost::system::error_code ec;
  sock_.shutdown(tcp::socket::shutdown_send, ec);
  if (timed_out_) co_return;
  // Read what the peer still sends so that closing does not reset the reply away.
  std::vector<char> sink(64 * 1024);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    arm(std::chrono::seconds(2));
    co_await sock_.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
    if (ec || timed_out_) break;
  }
}

static Headers allow_header(const char* methods) {
  Headers h;
  h.emplace_back("Allow", methods);
  return h;
}

// Browsers mark every request of a page with Origin or Sec-Fetch-* (and send multipart and
// plain-text POSTs to any origin without asking first); the program's peers send neither.
bool Connection::from_browser() const {
  for (const auto& field : request()) {
    beast::string_view n = field.name_string();
    if (beast::iequals(n, "Origin")) return true;
    if (n.size() >= 10 && beast::iequals(n.substr(0, 10), "Sec-Fetch-")) return true;
  }
  return false;
}

awaitable<bool> Connection::route() {
  if (from_browser()) {
    close_after_reply();
    co_return co_await send_empty(403, Headers());
  }
  auto method = request().method();
  bool get = method == http::verb::get || method == http::verb::head;
  if (path_ == "/ping") {
    if (get) co_return co_await handle_ping(*this);
    co_return co_await send_empty(405, allow_header("GET,HEAD"));
  }
  if (path_ == "/clip") {
    if (method == http::verb::post) co_return co_await handle_clip(*this);
    co_return co_await send_empty(405, allow_header("POST"));
  }
  if (path_ == "/file") {
    if (get) co_return co_await handle_file_download(*this);
    if (method == http::verb::post) co_return co_await handle_file_upload(*this);
    co_return co_await send_empty(405, allow_header("GET,HEAD,POST"));
  }
  co_return co_await send_empty(404, Headers());
}

// One Transfer-Encoding field naming the chunked coding and nothing else.
static bool chunked_alone(const http::request_parser<http::buffer_body>::value_type& req) {
  if (req.count(http::field::transfer_encoding) != 1) return false;
  auto v = req[http::field::transfer_encoding];
  beast::string_view t = v;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return beast::iequals(t, "chunked");
}

awaitable<void> Connection::serve(std::shared_ptr<Connection> self) { co_await self->run(); }

awaitable<void> Connection::run() {
  arm(kHeaderTimeout);
  asio::co_spawn(sock_.get_executor(), watchdog(shared_from_this()), asio::detached);
  bool linger = false;
  for (;;) {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    arm(kHeaderTimeout);
    boost::system::error_code ec;
    // Waiting for a request: the slot may go to a newer connection.
    ctx.connections.set_idle(slot_, true);
    co_await http::async_read_header(sock_, buf_, *parser_, asio::redirect_error(use_awaitable, ec));
    ctx.connections.set_idle(slot_, false);
    waiting_ = false;
    if (ec) {
      if (ec == http::error::end_of_stream || timed_out_ ||
          ec.category() != http::make_error_code(http::error::end_of_stream).category() ||
          ec == http::error::partial_message)
        break;
      close_ = true;
      // Malformed request: the framework's bare refusal, then the connection ends.
      bool too_large = ec == http::error::header_limit || ec == http::error::buffer_overflow;
      parser_.emplace();
      co_await send_empty(too_large ? 431 : 400, Headers());
      linger = true;
      break;
    }
    const auto& req = parser_->get();
    if (req.count(http::field::transfer_encoding) && !parser_->chunked()) {
      // A transfer coding that does not end in chunked leaves the body's end unknown, and with
      // it where the next request begins.
      close_ = true;
      co_await send_empty(400, Headers());
      linger = true;
      break;
    }
    if (parser_->chunked() && !chunked_alone(req)) {
      // Codings under the chunked one would reach the handlers still encoded; none is decoded.
      close_ = true;
      co_await send_empty(501, Headers());
      linger = true;
      break;
    }
    std::string_view target(req.target().data(), req.target().size());
    if (target.starts_with("http://") || target.starts_with("https://")) {
      auto p = target.find('/', target.find("//") + 2);
      target = p == std::string_view::npos ? std::string_view("/") : target.substr(p);
    }
    auto q = target.find('?');
    path_ = std::string(target.substr(0, q));
    query_ = q != std::string_view::npos ? std::string(target.substr(q + 1)) : std::string();
    chunked_ = parser_->chunked();
    remaining_ = chunked_ ? 0 : parser_->content_length().value_or(0);
    body_read_ = 0;
    body_due_ = std::chrono::steady_clock::now() + kBodyGrace;
    body_end_ = false;
    body_broken_ = false;
    auto expect = req[http::field::expect];
    expect_continue_ = req.version() >= 11 && beast::iequals(expect, "100-continue");
    // An HTTP/1.0 message with a transfer coding has faulty framing whatever it says.
    close_ = !req.keep_alive() || (chunked_ && req.version() < 11);
    bool ok = co_await route();
    if (!ok || close_ || timed_out_) {
      linger = ok && !timed_out_ && !body_end_ && (chunked_ || remaining_ > 0);
      break;
    }
    if (!co_await finish_body()) {
      linger = true;
      break;
    }
  }
  if (linger) {
    // Only the peer's leftovers are waited for: the slot may go to a newcomer.
    ctx.connections.set_idle(slot_, true);
    co_await linger_close();
  }
  finished_ = true;
  ctx.connections.release(slot_);
  ctx.live.erase(slot_);
  boost::system::error_code ec;
  timer_.cancel(ec);
  sock_.shutdown(tcp::socket::shutdown_both, ec);
  sock_.close(ec);
}

// ---- /ping ------------------------------------------------------------------------------------

awaitable<bool> handle_ping(Connection& c) {
  nlohmann::json reply = {{"app", "Nembrook"}, {"ok", true}, {"platform", "linux"}, {"ts", unix_millis()}};
  co_return co_await c.send_json(200, reply.dump());
}

// ---- /clip ------------------------------------------------------------------------------------

awaitable<bool> handle_clip(Connection& c) {
  auto ct = c.request()[http::field::content_type];
  if (!is_json_content_type(std::string_view(ct.data(), ct.size()))) {
    c.close_after_reply();
    co_return co_await c.send_text(415, "Expected request with `Content-Type: application/json`");
  }
  auto declared = c.content_length();
  if (declared && *declared > kBodyLimit) {
    c.close_after_reply();
    co_return co_await c.send_text(413, "Failed to buffer the request body: length limit exceeded");
  }
  // The body grows as its bytes arrive, charged to the memory all unfinished bodies share.
  GrowingBuffer body;
  BodyShare share(c.ctx.body_budget);
  const std::uint64_t most = declared ? *declared : kBodyLimit;
  for (;;) {
    if (body.spare() == 0 && body.capacity() < most) {
      auto next = static_cast<std::size_t>(std::min<std::uint64_t>(body.capacity() + kChunk, most));
      if (!share.grow_to(next) || !body.reserve(next)) {
        c.close_after_reply();
        co_return co_await c.send_text(503, "Failed to buffer the request body: too many unfinished bodies");
      }
    }
    // A full buffer at the most the body may hold: only its end may follow, and any byte
    // read here is one too many.
    char past;
    bool full = body.spare() == 0;
    BodyRead r;
    if (full) {
      r = co_await c.read_body(&past, 1);
    } else {
      r = co_await c.read_body(body.end(), std::min<std::size_t>(body.spare(), kChunk));
      body.commit(r.n);
    }
    if (r.end) break;
    if (r.limit) {
      c.close_after_reply();
      co_return co_await c.send_text(413, "Failed to buffer the request body: length limit exceeded");
    }
    if (!r.error.empty()) {
      c.close_after_reply();
      co_return co_await c.send_text(400, "Failed to buffer the request body: " + r.error);
    }
  }
  auto parsed = read_clip_payload(body.view());
  if (!parsed) {
    if (parsed.error().data)
      co_return co_await c.send_text(
          422, "Failed to deserialize the JSON body into the target type: " + parsed.error().message);
    co_return co_await c.send_text(400, "Failed to parse the request body as JSON: " + parsed.error().message);
  }
  body.reset();
  share.release();
  ClipPayload& p = *parsed;
  const std::string& ip = c.peer_ip();
  lan_line("Received clip from " + p.sender_name + " (" + p.sender_platform + ") at " + ip + " \xE2\x80\x94 " +
           std::to_string(p.content.size()) + " bytes");
  nlohmann::json payload = clip_payload_to_json(std::move(p));
  payload["sender_ip"] = ip;
  try {
    c.ctx.app.emit(contract::event::lan_clip_received, std::move(payload));
  } catch (...) {
    // No window listening yet: the peer still gets its answer.
  }
  co_return co_await c.send_json(200, R"({"ok":true})");
}

// ---- server -----------------------------------------------------------------------------------

struct LanServer::Impl {
  AppHandle& app;
  std::uint16_t port;
  std::string bind_address;
  // Before the loop: the connections' frames, destroyed with the loop, still give back their shares.
  ServerLimits limits;
  ConnectionTable connections{limits, [] { return KnownPeers::instance().snapshot(); }};
  BodyBudget body_budget{limits.body_memory};
  std::unordered_map<ConnectionTable::Id, std::weak_ptr<Connection>> live;
  asio::io_context ioc{1};
  asio::thread_pool file_pool{2};
  tcp::acceptor acceptor{ioc};
  ReceivedSpace received;
  ServerContext ctx{app, ioc, file_pool, connections, body_budget, limits, received, live};
  std::uint16_t bound_port = 0;

  Impl(AppHandle& a, std::uint16_t p, std::string b, const ServerLimits& l)
      : app(a), port(p), bind_address(std::move(b)), limits(l) {}
  ~Impl() { file_pool.join(); }

  awaitable<void> accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
      if (ec) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec == asio::error::connection_aborted || ec == asio::error::connection_refused ||
            ec == asio::error::connection_reset)
          continue;
        // Out of descriptors and the like: pause, then go on accepting.
        asio::steady_timer t(ioc, std::chrono::seconds(1));
        co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
        continue;
      }
      set_cloexec(sock.native_handle());
      auto remote = sock.remote_endpoint(ec);
      if (ec) continue;  // gone already
      std::vector<ConnectionTable::Id> evicted;
      auto slot = connections.admit(remote.address().to_string(), &evicted);
      for (auto id : evicted) {
        auto it = live.find(id);
        if (it == live.end()) continue;
        if (auto old = it->second.lock()) old->evict();
        live.erase(it);
      }
      if (!slot) continue;  // no slot: the socket closes here
      auto conn = std::make_shared<Connection>(ctx, std::move(sock), *slot);
      live.emplace(*slot, conn);
      asio::co_spawn(ioc, Connection::serve(std::move(conn)), asio::detached);
    }
  }
};

LanServer::LanServer(AppHandle& app, std::uint16_t port, std::string bind_address, const ServerLimits& limits)
    : impl_(std::make_unique<Impl>(app, port, std::move(bind_address), limits)) {}

LanServer::~LanServer() {
  stop();
  impl_.reset();
}

bool LanServer::bind() {
  std::string address = impl_->bind_address + ":" + std::to_string(impl_->port);
  boost::system::error_code ec;
  auto ip = asio::ip::make_address_v4(impl_->bind_address, ec);
  tcp::endpoint ep(ip, impl_->port);
  auto& a = impl_->acceptor;
  if (!ec) a.open(tcp::v4(), ec);
  if (!ec) set_cloexec(a.native_handle());
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(1024, ec);
  if (ec) {
    lan_line("Failed to bind " + address + ": " + os_error_text(ec.value()));
    a.close(ec);
    return false;
  }
  impl_->bound_port = a.local_endpoint(ec).port();
  lan_line("HTTP server listening on " + address);
  // The port is ours, so no other instance is writing these.
  sweep_stale_partials();
  return true;
}

std::uint16_t LanServer::port() const { return impl_->bound_port; }

std::uint64_t LanServer::body_memory_in_use() const { return impl_->body_budget.used(); }

bool LanServer::is_ipv4() const {
  boost::system::error_code ec;
  return impl_->acceptor.local_endpoint(ec).address().is_v4();
}

void LanServer::run() {
  // sendfile() cannot be told to leave SIGPIPE out when a peer has gone, and its default ends
  // the process: on the thread that serves, it stays blocked and the write fails with EPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  asio::co_spawn(impl_->ioc, impl_->accept_loop(), asio::detached);
  impl_->ioc.run();
}

void LanServer::stop() {
  if (impl_) impl_->ioc.stop();
}

void lan_server_thread(AppHandle& app, std::uint16_t port) {
  std::unique_ptr<LanServer> server;
  try {
    server = std::make_unique<LanServer>(app, port);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to create LAN server runtime: %s\n", e.what());
    std::_Exit(101);
  }
  if (!server->bind()) return;
  try {
    server->run();
  } catch (const std::exception& e) {
    lan_line(std::string("Server error: ") + e.what());
  }
}

void start_lan_server_thread(AppHandle& app, std::uint16_t port) {
  std::thread([&app, port] { lan_server_thread(app, port); }).detach();
}

}  // namespace nb::lan
