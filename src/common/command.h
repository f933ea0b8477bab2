#pragma once
// What a command is: its result type, its responder and argument decoding.
#include <cstdint>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nb {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// A command settles with a JSON value or an error text.
using CommandResult = std::expected<OrderedJson, std::string>;

// Settles one command call exactly once; callable from any thread.
using Responder = std::function<void(CommandResult)>;

inline CommandResult ok_null() { return OrderedJson(nullptr); }

// Describes a JSON value the way the decoder's mismatch messages name it,
// e.g. "integer `5`", "string \"x\"", "null".
std::string describe_json_value(const Json& v);

// Argument decoding with the bridge's exact error texts:
// "invalid args `key` for command `name`: <cause>".
std::expected<std::string, std::string> arg_string(const Json& args, const std::string& key,
                                                   const std::string& command);
std::expected<std::uint64_t, std::string> arg_u64(const Json& args, const std::string& key, const std::string& command);
std::expected<std::vector<std::string>, std::string> arg_string_list(const Json& args, const std::string& key,
                                                                     const std::string& command);

}  // namespace nb
