#pragma once
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nb::shell {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FetchRequest {
  std::string method = "GET";
  std::string url;  // http:// or https:// only
  HeaderList headers;
  std::optional<std::string> body;  // raw bytes
};

struct FetchResponse {
  long status = 0;
  std::string status_text;  // standard reason phrase, also over HTTP/2
  std::string url;          // final address after redirects
  HeaderList headers;       // in arrival order, names lower-case
  std::string body;         // raw bytes
};

// Carries one REST call of the front end on libcurl; blocking, so run it on the
// worker pool. TLS is verified against the CA set built into the program.
std::expected<FetchResponse, std::string> http_fetch(const FetchRequest& request);

// Standard reason phrase of a status ("" when there is none).
std::string reason_phrase(long status);

// Tests only: trust this PEM set instead of the built-in one (nullopt restores it).
void set_ca_bundle_for_tests(std::optional<std::string> pem);

}  // namespace nb::shell
