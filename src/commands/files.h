#pragma once
// File and device-label commands.
#include <filesystem>
#include <optional>

#include "common/command.h"

namespace nb::commands {

CommandResult save_file(const std::string& data_base64, const std::string& filename);
CommandResult read_file_base64(const std::string& path);
CommandResult get_device_label();
CommandResult reveal_in_file_manager(const std::string& path);

// The label rule with its inputs injected: the host-name file and the value
// of HOSTNAME (nullopt when not set).
std::string device_label_from(const std::filesystem::path& hostname_file,
                              const std::optional<std::string>& hostname_env);

}  // namespace nb::commands
