#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nb::shell {

// The content security policy of every served page; `script_hashes` are added
// to script-src as 'sha256-...' sources.
std::string content_security_policy(const std::vector<std::string>& script_hashes);

// "'sha256-<base64 digest>'" of a script's text.
std::string script_hash(std::string_view script);

}  // namespace nb::shell
