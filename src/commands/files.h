#pragma once
#include "common/command.h"

namespace nb::commands {

CommandResult save_file(const std::string& data_base64, const std::string& filename);
CommandResult read_file_base64(const std::string& path);
CommandResult get_device_label();
CommandResult reveal_in_file_manager(const std::string& path);

}  // namespace nb::commands
