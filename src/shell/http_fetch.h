#pragma once
// The page's HTTP requests, run by the native client.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nb::shell {

inline constexpr std::chrono::milliseconds kDefaultFetchTimeout{30000};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  HeaderList headers;
  std::optional<std::string> body;  // raw bytes
  // Total limit for the whole exchange, redirects included: a service that
  // accepts and never answers must not hold a call for ever.
  std::chrono::milliseconds timeout = kDefaultFetchTimeout;
};

struct FetchResponse {
  long status = 0;
  std::string status_text;  // standard reason phrase, also over HTTP/2
  std::string url;          // final address after redirects
  HeaderList headers;       // in arrival order, names lower-case
  std::string body;         // raw bytes
};

using FetchResult = std::expected<FetchResponse, std::string>;

// Carries one REST call of the front end on the HTTP loop and returns at once;
// `done` runs on the loop thread and must not block. TLS is verified against
// the CA set built into the program. A non-empty `cancel_key` lets
// cancel_fetch() end the call, which then fails with kCancelledText.
void http_fetch_async(const FetchRequest& request, std::function<void(FetchResult)> done,
                      const std::string& cancel_key = {});
bool cancel_fetch(const std::string& cancel_key);
inline constexpr const char* kCancelledText = "Request was cancelled";

// The same, waiting for the answer (off the GTK thread only).
FetchResult http_fetch(const FetchRequest& request);

// Tests only: trust this PEM set instead of the built-in one (nullopt restores it).
void set_ca_bundle_for_tests(std::optional<std::string> pem);

}  // namespace nb::shell
