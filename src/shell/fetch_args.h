#pragma once
#include <expected>
#include <string>

#include "common/command.h"
#include "http_fetch.h"

namespace nb::shell {

// Arguments of plugin:http|fetch: {method, url, headers: [[name, value]], body: base64 or null}.
std::expected<FetchRequest, std::string> decode_fetch_args(const Json& args);

// {status, statusText, url, headers: [[name, value]], body: base64}
OrderedJson encode_fetch_response(const FetchResponse& response);

}  // namespace nb::shell
