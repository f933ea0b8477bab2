#pragma once
// The script that gives each page its bridge to the shell.
#include <optional>
#include <string>

namespace nb::shell {

// Name of the script message handler the page posts commands to.
inline constexpr const char* kMessageHandler = "nembrook";
// Page function the native side calls to deliver an event.
inline constexpr const char* kDispatchFunction = "__NEMBROOK_DISPATCH__";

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

}  // namespace nb::shell
