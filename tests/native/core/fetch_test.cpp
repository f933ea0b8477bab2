#include "http_fetch.h"

#include "shell/ca_bundle.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "test_support.h"

namespace fs = std::filesystem;
using nb::shell::FetchRequest;
using nb::shell::http_fetch;
using nb::test::Child;

namespace {

// Success only for a normal exit with status 0; a signal or a nonzero code counts as failure.
bool run(const std::vector<std::string>& argv) {
  Child c(argv);
  int status = c.wait();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A CA and a leaf for 127.0.0.1 signed by it, made fresh for this run.
bool make_ca(const fs::path& dir, const std::string& name) {
  // Writes <name>.key and <name>.pem into dir: a self-signed P-256 certificate valid for two days
  // with an unencrypted key (-nodes). It is marked critical CA:TRUE and may sign certificates and
  // CRLs.
  const std::string ca = (dir / name).string();
  return run({NB_OPENSSL,
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              ca + ".key",
              "-out",
              ca + ".pem",
              "-days",
              "2",
              "-subj",
              "/CN=" + name,
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
}

bool make_leaf(const fs::path& dir, const std::string& ca) {
  const std::string leaf = (dir / "leaf").string();
  nb::test::write_file(dir / "leaf.ext",
                       "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                       "extendedKeyUsage=serverAuth\n");
  return run({NB_OPENSSL, "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              leaf + ".key", "-out", leaf + ".csr", "-subj", "/CN=127.0.0.1"}) &&
         run({NB_OPENSSL, "x509", "-req", "-in", leaf + ".csr", "-CA", (dir / ca).string() + ".pem", "-CAkey",
              (dir / ca).string() + ".key", "-CAcreateserial", "-out", leaf + ".pem", "-days", "2", "-extfile",
              (dir / "leaf.ext").string()});
}

// Binding loopback port 0 lets the kernel pick a free port; the socket is closed so nothing
// listens there when the port is used.
int free_port() {
  auto s = nb::test::bind_loopback(0);
  ::close(s.fd);
  return s.port;
}

// Up to 300 attempts 10 ms apart, about 3 s in all. A new socket is made each time, because a
// socket whose connect failed is not reused.
bool wait_for_port(int port) {
  for (int i = 0; i < 300; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(s);
    if (ok) return true;
    ::usleep(10000);
  }
  return false;
}

std::string port_of(Child& c) {
  std::string line = c.first_line();
  // The server child prints "PORT n" first; any other line gives an empty port, and the URLs built
  // from it then fail.
  return line.starts_with("PORT ") ? line.substr(5) : "";
}

class Fetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Only the proxy test asks for a proxy.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(v);
    tmp = new nb::test::TempDir();
    const fs::path& d = tmp->path();
    // test-ca signs the leaf; other-ca signs nothing and stands for a trust set that must be
    // refused.
    ASSERT_TRUE(make_ca(d, "test-ca") && make_ca(d, "other-ca") && make_leaf(d, "test-ca"));
    plain = new Child({NB_PYTHON3, NB_FETCH_SERVER}, true);
    // The TLS instance gets the leaf certificate and key paths as arguments.
    tls = new Child({NB_PYTHON3, NB_FETCH_SERVER, (d / "leaf.pem").string(), (d / "leaf.key").string()}, true);
    http_base = "http://127.0.0.1:" + port_of(*plain);
    https_base = "https://127.0.0.1:" + port_of(*tls);
    test_ca = nb::test::read_file(d / "test-ca.pem");
    other_ca = nb::test::read_file(d / "other-ca.pem");
  }
  static void TearDownTestSuite() {
    delete plain;
    delete tls;
    delete tmp;
  }
  // Each test goes back to the default trust set, so a bundle left by a failed test does not carry
  // into the next one.
  void TearDown() override { nb::shell::set_ca_bundle_for_tests(std::nullopt); }

  // Returns the first header with exactly this name; names arrive in lower case, so callers pass
  // lower-case names.
  static std::optional<std::string> header(const nb::shell::FetchResponse& r, const std::string& name) {
    for (auto& [k, v] : r.headers)
      if (k == name) return v;
    return std::nullopt;
  }

  static inline nb::test::TempDir* tmp = nullptr;
  static inline Child* plain = nullptr;
  static inline Child* tls = nullptr;
  static inline std::string http_base, https_base, test_ca, other_ca;
};

TEST_F(Fetch, StatusAndStandardReason) {
  struct Case {
    int status;
    std::string reason;
  };
  // 299 and 599 have no standard reason, so status_text must be empty.
  for (const Case& c : std::vector<Case>{{200, "OK"},
                                         {404, "Not Found"},
                                         {418, "I'm a teapot"},
                                         {503, "Service Unavailable"},
                                         {299, ""},
                                         {599, ""}}) {
    auto r = http_fetch({"GET", http_base + "/status/" + std::to_string(c.status), {}, std::nullopt});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->status_text, c.reason) << c.status;
    EXPECT_EQ(r->body, "s");
  }
}

TEST_F(Fetch, HeadersInOrderWithLowerCaseNames) {
  auto r = http_fetch({"GET", http_base + "/headers", {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error();
  std::vector<std::pair<std::string, std::string>> ours;
  for (auto& h : r->headers)
    if (h.first.starts_with("x-") || h.first == "set-cookie") ours.push_back(h);
  EXPECT_EQ(ours, (nb::shell::HeaderList{{"x-zeta", "1"},
                                         {"x-mixed-case", "padded"},
                                         {"set-cookie", "a=1"},
                                         {"x-alpha", "2"},
                                         {"set-cookie", "b=2"}}));
}

TEST_F(Fetch, BinaryBodiesBothWays) {
  auto r = http_fetch({"GET", http_base + "/binary", {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error();
  std::string expected;
  // 1024 bytes: every value from 0 to 255, four times over.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 256; ++b) expected.push_back(static_cast<char>(b));
  EXPECT_EQ(r->body, expected);

  // Six bytes holding a NUL, CR LF and 0xff, so any text handling of the body would change them.
  std::string sent = std::string("a\0b\r\n\xff", 6);
  auto e = http_fetch({"PUT",
                       http_base + "/echo",
                       {{"Content-Type", "application/octet-stream"}, {"X-Custom", "yes"}, {"X-Empty", ""}},
                       sent});
  ASSERT_TRUE(e.has_value()) << e.error();
  EXPECT_EQ(e->body, sent);
  EXPECT_EQ(header(*e, "x-method"), "PUT");
  EXPECT_EQ(header(*e, "x-got-custom"), "yes");
  EXPECT_EQ(header(*e, "x-got-content-type"), "application/octet-stream");
  // A header with an empty value is still sent; the server reports its value quoted as ''.
  EXPECT_EQ(header(*e, "x-got-empty"), "''");
}

TEST_F(Fetch, PostBodyAndMethods) {
  auto p = http_fetch({"POST", http_base + "/echo", {{"Content-Type", "application/json"}}, R"({"a":1})"});
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->body, R"({"a":1})");
  EXPECT_EQ(header(*p, "x-method"), "POST");
  EXPECT_EQ(header(*p, "x-got-content-type"), "application/json");

  // A body without a type is not turned into a form.
  auto untyped = http_fetch({"POST", http_base + "/echo", {}, "x"});
  ASSERT_TRUE(untyped.has_value());
  EXPECT_EQ(header(*untyped, "x-got-content-type"), "<none>");

  auto d = http_fetch({"DELETE", http_base + "/echo", {}, std::nullopt});
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(header(*d, "x-method"), "DELETE");

  auto h = http_fetch({"HEAD", http_base + "/binary", {}, std::nullopt});
  ASSERT_TRUE(h.has_value()) << h.error();
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "");
}

// The service drops the connection after reading a request that changes data:
// it may have acted on it, so the request is not sent again on a new connection.
TEST_F(Fetch, RequestThatChangesDataIsNotResentAfterADrop) {
  // For each method, a GET first leaves an idle connection that the next call can reuse.
  for (const std::string method : {"POST", "PATCH"}) {
    // A connection the next call would reuse.
    auto warm = http_fetch({"GET", http_base + "/status/200", {}, std::nullopt});
    ASSERT_TRUE(warm.has_value()) << warm.error();
    const std::string name = "once-" + method;
    // The server drops this connection after reading the request. The call must fail, and
    // /dropped/<name> must then report that the request was received once.
    auto r = http_fetch({method, http_base + "/drop/" + name, {{"Content-Type", "application/json"}}, "{}"});
    EXPECT_FALSE(r.has_value()) << method;
    auto count = http_fetch({"GET", http_base + "/dropped/" + name, {}, std::nullopt});
    ASSERT_TRUE(count.has_value()) << count.error();
    EXPECT_EQ(count->body, "1") << method;
  }
}

TEST_F(Fetch, FollowsRedirects) {
  auto r = http_fetch({"GET", http_base + "/redirect", {}, std::nullopt});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "final");
  // url is the address after the last redirect, query included.
  EXPECT_EQ(r->url, http_base + "/final?x=1");
  // Only the final response's headers.
  EXPECT_EQ(header(*r, "x-hop"), "final");
  EXPECT_EQ(std::count_if(r->headers.begin(), r->headers.end(), [](auto& h) { return h.first == "x-hop"; }), 1);

  auto see_other = http_fetch({"POST", http_base + "/redirect-303", {}, "data"});
  ASSERT_TRUE(see_other.has_value()) << see_other.error();
  // A 303 turns the POST into a GET on the next hop.
  EXPECT_EQ(header(*see_other, "x-method"), "GET");

  auto ftp = http_fetch({"GET", http_base + "/redirect-ftp", {}, std::nullopt});
  // A redirect to an ftp URL ends in an error.
  EXPECT_FALSE(ftp.has_value());
}

TEST_F(Fetch, RefusesOtherSchemesAndInjection) {
  for (std::string url :
       {"file:///etc/passwd", "ftp://127.0.0.1/", "FTP://x", "javascript:alert(1)", "", "http:/x", "127.0.0.1:80"}) {
    auto r = http_fetch({"GET", url, {}, std::nullopt});
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), "URL scheme is not allowed: " + url);
  }
  auto upper = http_fetch(
      {"GET", "HTTP://127.0.0.1:" + http_base.substr(http_base.rfind(':') + 1) + "/status/200", {}, std::nullopt});
  EXPECT_TRUE(upper.has_value()) << upper.error();

  // A method holding CR LF, a header value holding CR LF and a header name with a space each fail
  // the call.
  EXPECT_FALSE(http_fetch({"GET / HTTP/1.1\r\nX:", http_base + "/echo", {}, std::nullopt}).has_value());
  EXPECT_FALSE(http_fetch({"GET", http_base + "/echo", {{"X-A", "1\r\nX-Injected: 1"}}, std::nullopt}).has_value());
  EXPECT_FALSE(http_fetch({"GET", http_base + "/echo", {{"Bad Name", "1"}}, std::nullopt}).has_value());
}

TEST_F(Fetch, ConnectionErrorIsAnError) {
  // Nothing listens on this port, so the connect fails and the error names the host.
  int port = free_port();
  auto r = http_fetch({"GET", "http://127.0.0.1:" + std::to_string(port) + "/", {}, std::nullopt});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("127.0.0.1"), std::string::npos) << r.error();
}

TEST_F(Fetch, ProxyFromEnvironment) {
  // The target name is never resolved: the request goes to the local proxy.
  ::setenv("http_proxy", http_base.c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // Names under .invalid do not resolve, so success shows the request went to the proxy, which
  // echoes the absolute URL it was asked for.
  auto r = http_fetch({"GET", "http://service.invalid/api/v1/ping", {}, std::nullopt});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->body, "proxied http://service.invalid/api/v1/ping");
}

TEST_F(Fetch, TlsVerifiedAgainstTheTrustedSet) {
  const std::string url = https_base + "/status/200";
  // set_ca_bundle_for_tests replaces the trusted roots; nullopt goes back to the built-in bundle.
  nb::shell::set_ca_bundle_for_tests(test_ca);
  auto ok = http_fetch({"GET", url, {}, std::nullopt});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200);

  // The same server under another CA, and under the built-in public roots: refused.
  nb::shell::set_ca_bundle_for_tests(other_ca);
  auto other = http_fetch({"GET", url, {}, std::nullopt});
  ASSERT_FALSE(other.has_value());
  EXPECT_NE(other.error().find("certificate"), std::string::npos) << other.error();

  nb::shell::set_ca_bundle_for_tests(std::nullopt);
  EXPECT_FALSE(http_fetch({"GET", url, {}, std::nullopt}).has_value());

  // A name the certificate does not carry.
  nb::shell::set_ca_bundle_for_tests(test_ca);
  std::string by_name = "https://127.0.0.2:" + https_base.substr(https_base.rfind(':') + 1) + "/status/200";
  EXPECT_FALSE(http_fetch({"GET", by_name, {}, std::nullopt}).has_value());
}

TEST(BuiltInRoots, WholeBundleIsEmbedded) {
  std::string_view pem = nb::builtin_ca_bundle();
  std::size_t certs = 0;
  // Each search starts one past the last match, so every marker is counted once.
  for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string_view::npos;
       at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
    ++certs;
  // More than 50 roots and a complete last certificate show the embedded bundle is whole.
  EXPECT_GT(certs, 50u);
  EXPECT_TRUE(pem.ends_with("-----END CERTIFICATE-----\n"));
}

// HTTP/2 carries no reason phrase: the standard one is still given.
TEST_F(Fetch, Http2StandardReason) {
  // Skipped when the build gave no nginx path or the file is missing.
  if (std::string(NB_NGINX).empty() || !fs::exists(NB_NGINX)) GTEST_SKIP() << "nginx not installed";
  const fs::path& d = tmp->path();
  fs::path root = d / "nginx";
  fs::create_directories(root / "logs");
  int port = free_port();
  // Runs nginx in the foreground as one process, with every path under root. It logs only each
  // request's protocol, serves TLS with the test leaf over HTTP/2, answers /missing with 404 and
  // answers / with 200 and two headers, X-Second before X-First.
  std::ofstream(root / "nginx.conf") << "daemon off; master_process off; worker_processes 1;\n"
                                     << "pid " << (root / "nginx.pid").string() << ";\n"
                                     << "error_log " << (root / "logs/error.log").string() << ";\n"
                                     << "events {}\nhttp {\n"
                                     << "  log_format proto '$server_protocol';\n"
                                     << "  access_log " << (root / "logs/access.log").string() << " proto;\n"
                                     << "  client_body_temp_path " << (root / "body").string() << ";\n"
                                     << "  server {\n    listen 127.0.0.1:" << port << " ssl http2;\n"
                                     << "    ssl_certificate " << (d / "leaf.pem").string() << ";\n"
                                     << "    ssl_certificate_key " << (d / "leaf.key").string() << ";\n"
                                     << "    location /missing { return 404 'nope'; }\n"
                                     << "    location / { add_header X-Second 2; add_header X-First 1; "
                                        "return 200 'h2 ok'; }\n  }\n}\n";
  Child nginx(
      {NB_NGINX, "-p", root.string(), "-c", (root / "nginx.conf").string(), "-e", (root / "logs/error.log").string()});
  // On a start failure, the error log is shown.
  ASSERT_TRUE(wait_for_port(port)) << nb::test::read_file(root / "logs/error.log");

  nb::shell::set_ca_bundle_for_tests(test_ca);
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  auto missing = http_fetch({"GET", base + "/missing", {}, std::nullopt});
  ASSERT_TRUE(missing.has_value()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->status_text, "Not Found");
  EXPECT_EQ(missing->body, "nope");

  auto ok = http_fetch({"GET", base + "/", {}, std::nullopt});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status_text, "OK");
  std::vector<std::string> names;
  for (auto& [k, v] : ok->headers)
    if (k.starts_with("x-")) names.push_back(k + "=" + v);
  // Headers keep the server's order, not alphabetical order.
  EXPECT_EQ(names, (std::vector<std::string>{"x-second=2", "x-first=1"}));
  nginx.stop();
  // Read after stopping nginx: one line per request, both HTTP/2.0.
  EXPECT_EQ(nb::test::read_file(root / "logs/access.log"), "HTTP/2.0\nHTTP/2.0\n");
}

}  // namespace

namespace {

using nb::shell::FetchResult;
using nb::test::SilentServer;

// Waits (with a generous limit) for an async call's result.
class Pending {
 public:
  // The promise sits behind a shared_ptr so the sink can hold it as a copyable std::function and
  // keep it alive after the Pending is gone.
  Pending() : future_(promise_->get_future()) {}
  std::function<void(FetchResult)> sink() {
    // A promise throws on a second set_value, so each sink may be called at most once.
    return [p = promise_](FetchResult r) { p->set_value(std::move(r)); };
  }
  std::optional<FetchResult> wait(std::chrono::seconds limit = std::chrono::seconds(20)) {
    // nullopt means no result within the limit, which differs from a result that holds an error.
    if (future_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future_.get();
  }
  // A zero wait checks without blocking.
  bool ready() { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

 private:
  std::shared_ptr<std::promise<FetchResult>> promise_ = std::make_shared<std::promise<FetchResult>>();
  std::future<FetchResult> future_;
};

// Dot segments would otherwise be folded into another endpoint before sending.
TEST_F(Fetch, SendsThePathAsGiven) {
  // Paths with ., .., a trailing .. and percent-encoded dots; the /raw endpoint echoes the path it
  // received, which must equal the one sent.
  for (std::string path : {"/raw/files/../sync/clips", "/raw/a/./b", "/raw/x/..", "/raw/%2e%2e/y"}) {
    auto r = http_fetch({"DELETE", http_base + path, {}, std::nullopt});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->status, 200) << path;
    EXPECT_EQ(r->body, path);
  }
}

TEST_F(Fetch, TotalTimeOutEndsACallNobodyAnswers) {
  SilentServer silent;
  FetchRequest request{"GET", silent.url("/auth/me"), {}, std::nullopt};
  // A 500 ms total limit, against the 30 s default checked below.
  request.timeout = std::chrono::milliseconds(500);
  auto r = http_fetch(request);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
  // The error starts with a fixed prefix that names the URL.
  EXPECT_TRUE(r.error().starts_with("error sending request for url (" + silent.url("/auth/me") + "): "));
  EXPECT_EQ(nb::shell::kDefaultFetchTimeout, std::chrono::seconds(30));
}

TEST_F(Fetch, CancelEndsOnlyTheCallItNames) {
  SilentServer silent;
  Pending first, second;
  // The third argument is the call id that cancel_fetch takes.
  nb::shell::http_fetch_async({"GET", silent.url("/a"), {}, std::nullopt}, first.sink(), "call-1");
  nb::shell::http_fetch_async({"GET", silent.url("/b"), {}, std::nullopt}, second.sink(), "call-2");
  // An id that names no call returns false.
  EXPECT_FALSE(nb::shell::cancel_fetch("no-such-call"));
  EXPECT_TRUE(nb::shell::cancel_fetch("call-1"));
  auto r = first.wait();
  ASSERT_TRUE(r.has_value()) << "a cancelled call must settle";
  ASSERT_FALSE(r->has_value());
  EXPECT_EQ(r->error(), nb::shell::kCancelledText);
  // Cancelling call-1 left call-2 pending.
  EXPECT_FALSE(second.ready());
  EXPECT_TRUE(nb::shell::cancel_fetch("call-2"));
  ASSERT_TRUE(second.wait().has_value());
  // Once settled, the id names nothing any more.
  EXPECT_FALSE(nb::shell::cancel_fetch("call-1"));
}

// More calls to a silent host than any thread pool would have: a call to a
// healthy server still gets its answer while they all wait.
TEST_F(Fetch, SilentHostDoesNotHoldUpOtherCalls) {
  SilentServer silent;
  constexpr int kStalled = 64;
  // One Pending per call, each with its own id so all of them can be cancelled at the end.
  std::vector<Pending> stalled(kStalled);
  for (int i = 0; i < kStalled; ++i)
    nb::shell::http_fetch_async({"GET", silent.url("/x"), {}, std::nullopt}, stalled[i].sink(),
                                "stalled-" + std::to_string(i));
  auto ok = http_fetch({"GET", http_base + "/status/200", {}, std::nullopt});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  EXPECT_EQ(ok->status, 200);
  int still_waiting = 0;
  for (auto& p : stalled) still_waiting += p.ready() ? 0 : 1;
  EXPECT_EQ(still_waiting, kStalled);
  // Cancelling every call and waiting for each one settles them all before the SilentServer is
  // destroyed.
  for (int i = 0; i < kStalled; ++i) nb::shell::cancel_fetch("stalled-" + std::to_string(i));
  for (auto& p : stalled) ASSERT_TRUE(p.wait().has_value());
}

}  // namespace
