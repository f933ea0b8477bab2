#pragma once
// File and device-label commands.
#include <expected>
#include <filesystem>
#include <optional>

#include "common/command.h"

namespace nb::commands {

CommandResult save_file(const std::string& data_base64, const std::string& filename);
CommandResult read_file_base64(const std::string& path);
CommandResult get_device_label();
// Asks the file manager over the session bus to show the file, else opens
// its folder; settles from the calling thread's main context once the file
// manager answered.
void reveal_in_file_manager_async(const std::string& path, Responder done);

// The file URI of a path, percent-encoded; a relative path is taken from the
// current folder. Error: why the path cannot be one.
std::expected<std::string, std::string> file_uri_of(const std::string& path);

// The label rule with its inputs injected: the host-name file and the value
// of HOSTNAME (nullopt when not set).
std::string device_label_from(const std::filesystem::path& hostname_file,
                              const std::optional<std::string>& hostname_env);

}  // namespace nb::commands
