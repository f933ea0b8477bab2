#pragma once
#include <expected>
#include <string>
#include <vector>

namespace nb {

// Starts a program by argument vector (PATH lookup, no shell), inheriting the
// standard streams, and does not wait for it. Children are reaped in the
// background so none is left as a zombie. Error: the system's message.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace nb
