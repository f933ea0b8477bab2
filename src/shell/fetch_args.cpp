/*
 * Converts the page's JSON arguments for the HTTP fetch plug-in into a FetchRequest, and a
 * FetchResponse back into JSON. decode_fetch_args checks the fields in turn and returns the first
 * problem as text naming the argument. decode_request_id checks the page-chosen call id.
 * encode_fetch_response base64-encodes the body so binary data survives the JSON reply. For each
 * optional field, absent and null are treated the same.
 */
#include "fetch_args.h"

#include <cctype>

#include "common/base64.h"
#include "common/text.h"

namespace nb::shell {
namespace {

std::string invalid(const std::string& key, const std::string& cause) {
  return "invalid args `" + key + "` for command `fetch`: " + cause;
}

}  // namespace

std::expected<FetchRequest, std::string> decode_fetch_args(const Json& args) {
  FetchRequest req;
  // The error names `url`, the first argument that would be read.
  if (!args.is_object()) return std::unexpected(invalid("url", "expected an object of arguments"));
  auto url = arg_string(args, "url", "fetch");
  if (!url) return std::unexpected(url.error());
  req.url = *url;
  if (args.contains("method") && !args["method"].is_null()) {
    auto m = arg_string(args, "method", "fetch");
    if (!m) return std::unexpected(m.error());
    req.method = *m;
    // The method is upper-cased before it is checked, so "post" is sent as "POST". An error quotes
    // the method as the page gave it.
    for (auto& c : req.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The token check keeps spaces and line breaks out of the method.
    if (!text::is_token(req.method)) return std::unexpected(invalid("method", "not a valid HTTP method: " + *m));
  }
  if (args.contains("headers") && !args["headers"].is_null()) {
    const Json& h = args["headers"];
    if (!h.is_array())
      return std::unexpected(
          invalid("headers", "expected a list of [name, value] pairs, found " + describe_json_value(h)));
    for (const Json& pair : h) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return std::unexpected(
            invalid("headers", "expected a [name, value] pair of strings, found " + describe_json_value(pair)));
      std::string name = pair[0].get<std::string>(), value = pair[1].get<std::string>();
      if (!text::is_token(name)) return std::unexpected(invalid("headers", "not a valid header name: " + name));
      // A line break in a value is refused, so one header cannot smuggle in another.
      if (text::breaks_header_line(value))
        return std::unexpected(invalid("headers", "header value of " + name + " holds a line break"));
      // Headers keep the page's order, and duplicate names are kept.
      req.headers.emplace_back(std::move(name), std::move(value));
    }
  }
  if (args.contains("body") && !args["body"].is_null()) {
    const Json& b = args["body"];
    if (!b.is_string())
      return std::unexpected(invalid("body", "expected base64 text or null, found " + describe_json_value(b)));
    auto bytes = base64_decode(b.get<std::string>());
    if (!bytes) return std::unexpected(invalid("body", "Base64 decode error: " + bytes.error()));
    req.body = std::move(*bytes);
  }
  return req;
}

std::expected<std::optional<std::string>, std::string> decode_request_id(const Json& args, const std::string& command,
                                                                         bool required) {
  // The id counts as present only in an object, with "rid" set to something other than null.
  const bool present = args.is_object() && args.contains("rid") && !args["rid"].is_null();
  // A missing optional id is fine. A missing required id goes on to arg_string, which produces the
  // error.
  if (!present && !required) return std::nullopt;
  auto rid = arg_string(args, "rid", command);
  if (!rid) return std::unexpected(rid.error());
  // The id must be 1 to 128 bytes, each from 0x21 to 0x7e: no spaces, control characters or
  // non-ASCII. For example, "req 1" fails because of its space.
  if (rid->empty() || rid->size() > 128)
    return std::unexpected("invalid args `rid` for command `" + command + "`: expected 1 to 128 characters");
  for (unsigned char c : *rid)
    if (c < 0x21 || c > 0x7e)
      return std::unexpected("invalid args `rid` for command `" + command + "`: expected printable ASCII");
  return rid;
}

OrderedJson encode_fetch_response(const FetchResponse& r) {
  OrderedJson headers = OrderedJson::array();
  // Headers go out as a list of pairs rather than an object, so repeated names survive.
  for (const auto& [k, v] : r.headers) headers.push_back(OrderedJson::array({k, v}));
  return OrderedJson{{"status", r.status},
                     {"statusText", r.status_text},
                     {"url", r.url},
                     {"headers", std::move(headers)},
                     {"body", base64_encode(r.body)}};
}

}  // namespace nb::shell
