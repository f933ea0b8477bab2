#pragma once
// How much room the disk holding the page's local storage has left.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/command.h"

namespace nb::commands {

// Bytes an unprivileged writer may still put on the file system holding `folder`, measured at
// its nearest existing ancestor (the engine makes the folder only at its first write).
std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& folder);

// The page's reading of its data folder's room: the web engine writes local storage later in
// its own process, so a full disk never reaches the page's write as an error.
CommandResult data_folder_free_bytes(const std::filesystem::path& folder);

}  // namespace nb::commands
