#include "http_fetch.h"

namespace nb::shell {
std::expected<FetchResponse, std::string> http_fetch(const FetchRequest&) {
  return std::unexpected(std::string("Not yet available"));
}
std::string reason_phrase(long) { return ""; }
}  // namespace nb::shell
