/*
 * Turns the JSON arguments of a command call into typed values. Each accessor looks up its key
 * with find_arg and returns the value when its JSON type fits. Otherwise it returns an error in
 * one fixed shape that names the key and the command, and names the found value with
 * describe_json_value.
 */
#include "command.h"

namespace nb {

// Scalars are named with their value; arrays and objects are named only by kind, so an error never
// prints a whole container. Signed and unsigned numbers both read as "integer".
std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: {
      std::string s = v.dump();
      return "floating point `" + s + "`";
    }
    // dump() adds the JSON quotes and escapes around the text.
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

namespace {
std::string arg_error(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

// Returns nullptr both when args is not an object and when the key is absent, so a null or array
// args reports a missing key rather than a type error. The pointer stays valid only while args
// lives unchanged.
const Json* find_arg(const Json& args, const std::string& key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}
}  // namespace

std::expected<std::string, std::string> arg_string(const Json& args, const std::string& key,
                                                   const std::string& command) {
  const Json* v = find_arg(args, key);
  // The cause repeats both names, so a missing path for get_file_size reads "invalid args `path`
  // for command `get_file_size`: command get_file_size missing required key path".
  if (!v) return std::unexpected(arg_error(key, command, "command " + command + " missing required key " + key));
  if (!v->is_string())
    return std::unexpected(arg_error(key, command, "invalid type: " + describe_json_value(*v) + ", expected a string"));
  return v->get<std::string>();
}

std::expected<std::uint64_t, std::string> arg_u64(const Json& args, const std::string& key,
                                                  const std::string& command) {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, command, "command " + command + " missing required key " + key));
  // Only an integer stored unsigned is accepted, as nlohmann's parser stores non-negative
  // literals. A signed one, such as -1 or a value built from a signed C++ int, gets "invalid
  // value"; a float or string gets "invalid type".
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer())
    return std::unexpected(arg_error(key, command, "invalid value: " + describe_json_value(*v) + ", expected u64"));
  return std::unexpected(arg_error(key, command, "invalid type: " + describe_json_value(*v) + ", expected u64"));
}

std::expected<std::vector<std::string>, std::string> arg_string_list(const Json& args, const std::string& key,
                                                                     const std::string& command) {
  const Json* v = find_arg(args, key);
  if (!v) return std::unexpected(arg_error(key, command, "command " + command + " missing required key " + key));
  if (!v->is_array())
    return std::unexpected(
        arg_error(key, command, "invalid type: " + describe_json_value(*v) + ", expected a sequence"));
  std::vector<std::string> out;
  // Elements are checked in order, and the first non-string ends decoding with an error, so no
  // partial list is returned. An empty array gives an empty vector.
  for (const auto& e : *v) {
    if (!e.is_string())
      return std::unexpected(
          arg_error(key, command, "invalid type: " + describe_json_value(e) + ", expected a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace nb
