#include "http_fetch.h"

#include <curl/curl.h>
#include <memory>
#include <future>
#include <mutex>

#include "common/http_loop.h"
#include "common/http_status.h"
#include "common/text.h"
#include "shell/ca_bundle.h"

namespace nb::shell {
namespace {

constexpr long kConnectTimeoutSeconds = 30;
constexpr long kMaxRedirects = 20;

std::mutex g_ca_mutex;
std::shared_ptr<const std::string> g_test_ca;  // set only by tests

std::shared_ptr<const std::string> test_ca() {
  std::lock_guard lock(g_ca_mutex);
  return g_test_ca;
}

using text::ascii_lower;

// What surrounds a header's name and value: blanks and the line end.
constexpr std::string_view kLineBlanks = " \t\r\n";

struct Transfer {
  FetchResponse response;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * count);
  return size * count;
}

// Called once per header line of every response, the interim and redirect
// ones included; a status line starts a new header list so only the final
// response's headers remain.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * count);
  auto& headers = t->response.headers;
  if (line.starts_with("HTTP/")) {
    headers.clear();
    return size * count;
  }
  if (line == "\r\n" || line == "\n") return size * count;
  if ((line[0] == ' ' || line[0] == '\t') && !headers.empty()) {
    headers.back().second.append(" ").append(text::trim(line, kLineBlanks));  // obsolete line folding
    return size * count;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return size * count;
  std::string_view view = line;
  headers.emplace_back(ascii_lower(text::trim(view.substr(0, colon), kLineBlanks)),
                       text::trim(view.substr(colon + 1), kLineBlanks));
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

void set_ca_bundle_for_tests(std::optional<std::string> pem) {
  std::lock_guard lock(g_ca_mutex);
  g_test_ca = pem ? std::make_shared<const std::string>(std::move(*pem)) : nullptr;
}

namespace {

// Everything a running call points at; lives until the loop reports it done.
struct Call {
  FetchRequest request;
  Transfer transfer;
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string roots_copy;  // keeps the test roots alive for the call
  std::function<void(FetchResult)> done;
};

std::optional<std::string> refuse(const FetchRequest& request) {
  std::string lower_url = ascii_lower(request.url.substr(0, 8));
  if (!lower_url.starts_with("http://") && !lower_url.starts_with("https://"))
    return "URL scheme is not allowed: " + request.url;
  // The method and headers go on the wire as they are: refuse anything that
  // could end the request line or a header early.
  if (!text::is_token(request.method)) return "Invalid HTTP method: " + request.method;
  for (const auto& [name, value] : request.headers) {
    if (!text::is_token(name)) return "Invalid header name: " + name;
    if (text::breaks_header_line(value)) return "Invalid header value for " + name;
  }
  return std::nullopt;
}

bool is_idempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" || method == "OPTIONS";
}

void configure(CURL* c, Call& call) {
  const FetchRequest& request = call.request;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // The path goes out as the caller built it: "." and ".." segments are not
  // folded into another endpoint.
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // Calls share connections; a half-open one (after suspend) is found out and dropped.
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, 30L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, 10L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &call.transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &call.transfer);

  // Trust only the built-in roots: no system bundle, no system folder.
  auto override_ca = test_ca();
  if (override_ca) call.roots_copy = *override_ca;
  std::string_view roots = override_ca ? std::string_view(call.roots_copy) : builtin_ca_bundle();
  http::trust_only(c, roots);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);

  if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.body || request.method == "POST") {
    // The client reads the body during the transfer: point at the call's own bytes.
    static const std::string kEmpty;
    const std::string* body = request.body ? &*request.body : &kEmpty;
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    if (request.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  // libcurl sends a request again on its own when a reused connection closes before any
  // reply. The service may have acted on one that changes data, so such a request takes a
  // connection of its own: a drop then reaches the caller, and it is sent once.
  if (!is_idempotent(request.method)) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);

  auto add_header = [&call](const std::string& line) {
    curl_slist* next = curl_slist_append(call.headers.get(), line.c_str());
    if (next) {
      (void)call.headers.release();
      call.headers.reset(next);
    }
  };
  bool has_expect = false;
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    std::string lname = ascii_lower(name);
    if (lname == "content-length") continue;  // the client computes it
    if (lname == "expect") has_expect = true;
    if (lname == "content-type") has_content_type = true;
    // "Name;" is the client's way to send a header with an empty value.
    add_header(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_expect) add_header("Expect:");
  // A body without a declared type goes out untyped, not as a form.
  if (request.body && !has_content_type) add_header("Content-Type:");
  if (call.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, call.headers.get());
}

FetchResult outcome(CURL* c, Call& call, CURLcode rc) {
  if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(std::string(kCancelledText));
  if (rc != CURLE_OK) {
    std::string detail = call.errbuf[0] ? call.errbuf : curl_easy_strerror(rc);
    return std::unexpected("error sending request for url (" + call.request.url + "): " + detail);
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  char* final_url = nullptr;
  curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &final_url);
  FetchResponse& response = call.transfer.response;
  response.status = status;
  const char* phrase = http::reason_phrase(status);
  response.status_text = phrase ? phrase : "";
  response.url = final_url ? final_url : call.request.url;
  return std::move(response);
}

}  // namespace

void http_fetch_async(const FetchRequest& request, std::function<void(FetchResult)> done,
                      const std::string& cancel_key) {
  if (auto refused = refuse(request)) return done(std::unexpected(*refused));
  auto call = std::make_shared<Call>();
  CURL* c = http::new_easy(call->errbuf);
  if (!c) return done(std::unexpected(std::string("Failed to create an HTTP client")));
  call->request = request;
  call->done = std::move(done);
  configure(c, *call);
  http::start(
      c, [call](CURL* easy, CURLcode rc) { call->done(outcome(easy, *call, rc)); }, cancel_key);
}

bool cancel_fetch(const std::string& cancel_key) { return http::cancel(cancel_key); }

FetchResult http_fetch(const FetchRequest& request) {
  auto promise = std::make_shared<std::promise<FetchResult>>();
  auto result = promise->get_future();
  http_fetch_async(request, [promise](FetchResult r) { promise->set_value(std::move(r)); });
  return result.get();
}

}  // namespace nb::shell
