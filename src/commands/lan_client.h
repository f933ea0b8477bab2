#pragma once
// Requests this device sends to its peers' LAN servers.
#include "common/command.h"

namespace nb::commands {

struct LanSender {
  std::string id, name, platform;
};

// Async: run on the worker pool.
CommandResult lan_send_clip(const std::string& url, const std::string& content, const std::string& content_type,
                            const LanSender& sender);
CommandResult lan_send_file(const std::string& url, const std::string& file_path, const std::string& file_name,
                            const std::string& mime_type, const LanSender& sender);
CommandResult lan_download_file(const std::string& url, const std::string& file_name);

// Main thread.
CommandResult get_local_ip();

}  // namespace nb::commands
