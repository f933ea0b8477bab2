#pragma once
// Decoding the fetch plug-in's arguments and encoding its reply.
#include <expected>
#include <optional>
#include <string>

#include "common/command.h"
#include "http_fetch.h"

namespace nb::shell {

// Arguments of plugin:http|fetch: {method, url, headers: [[name, value]], body: base64 or null}.
std::expected<FetchRequest, std::string> decode_fetch_args(const Json& args);

// The page's own id of a call ("rid", optional on fetch, required on
// fetch_cancel): a short printable text.
std::expected<std::optional<std::string>, std::string> decode_request_id(const Json& args, const std::string& command,
                                                                         bool required);

// {status, statusText, url, headers: [[name, value]], body: base64}
OrderedJson encode_fetch_response(const FetchResponse& response);

}  // namespace nb::shell
