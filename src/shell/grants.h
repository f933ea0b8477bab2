#pragma once
// Which shell commands each window may call.
#include <string>
#include <string_view>

#include "context.h"

namespace nb::shell {

// Every shell command the front end may call, each granted to "main" only.
GrantTable default_grants();

// True when `key` ("plugin:<name>|<cmd>") has a grant for the window `label`.
bool is_granted(const GrantTable& grants, const std::string& key, const std::string& label);

// True when some grant of `key` for `label` allows `url` in its scope.
bool scope_allows(const GrantTable& grants, const std::string& key, const std::string& label, std::string_view url);

// Glob with "*" (no "/") and "**" (anything); used for window labels and URLs.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace nb::shell
