#pragma once
// The script that gives each page its bridge to the shell.
#include <glib.h>

#include <cstddef>
#include <nlohmann/json.hpp>
#include <memory>
#include <optional>
#include <string>

namespace nb::shell {

// Name of the script message handler the page posts commands to.
inline constexpr const char* kMessageHandler = "nembrook";
// Page function the native side calls to deliver an event.
inline constexpr const char* kDispatchFunction = "__NEMBROOK_DISPATCH__";
// Page function that takes an event's large text as an argument of its own (see LargeText).
inline constexpr const char* kDispatchTextFunction = "__NEMBROOK_DISPATCH_TEXT__";

// Defines window.__NEMBROOK_IPC__ (invoke, listen, unlisten) and the event dispatch function.
const std::string& bridge_script();
// Opens target="_blank" links to http(s)/mailto/tel in the desktop's handler.
const std::string& link_script();

struct ServiceConfig {
  std::optional<std::string> api_url;
  std::optional<std::string> ws_url;
};
// From NEMBROOK_API_URL and NEMBROOK_WS_URL; empty values count as unset.
ServiceConfig service_config_from_env();
// Defines window.__NEMBROOK_CONFIG__ with the keys that are set.
std::string config_script(const ServiceConfig& config);

// Script that hands one event to the page's listeners.
std::string dispatch_script(const std::string& event, const std::string& payload_json);

// A text of megabytes goes to the page as an argument of the call, not inside a script: a
// script holding 50 MB takes seconds to write, hand over and parse, and the events behind it
// wait for all of it.
inline constexpr std::size_t kLargeTextMinBytes = 512 * 1024;

// An event payload whose "content" is such a text: the rest of it as JSON, and the text as a
// GVariant string. Call body: kDispatchTextFunction with the arguments e, p, f and t.
struct LargeText {
  std::string rest_json;
  std::string field;
  std::shared_ptr<GVariant> text;
};
inline constexpr const char* kDispatchTextBody =
    "window.__NEMBROOK_DISPATCH_TEXT__ && window.__NEMBROOK_DISPATCH_TEXT__(e, p, f, t);";
// The text is moved out of `payload`. None, and `payload` as it was, when it has no such text,
// or the text cannot be a GVariant string (not UTF-8, or holding NUL): it then goes in the script.
std::optional<LargeText> split_large_text(nlohmann::json& payload, std::size_t min_bytes = kLargeTextMinBytes);
// The a{sv} arguments of the call (floating).
GVariant* large_text_arguments(const std::string& event, const LargeText& large);

}  // namespace nb::shell
