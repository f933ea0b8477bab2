#pragma once
// The content security policy of the served pages.
#include <string>
#include <string_view>
#include <vector>

namespace nb::shell {

// The content security policy of every served page; `script_hashes` are added
// to script-src as 'sha256-...' sources.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// The policy with a plain-WebSocket sync address admitted to connect-src, when that address
// (NEMBROOK_WS_URL) is a ws:// one on this machine: development and test services speak
// ws:// on loopback, which "wss:" does not cover. Anything else leaves the policy unchanged.
std::string admit_local_socket(std::string csp, std::string_view ws_url);

// "'sha256-<base64 digest>'" of a script's text.
std::string script_hash(std::string_view script);

}  // namespace nb::shell
