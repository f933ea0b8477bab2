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
// What a download may take: never more than the offer named, never the disk's last free bytes.
struct DownloadLimits {
  std::uint64_t free_reserve = 64ull << 20;  // bytes the disk keeps free
};
CommandResult lan_download_file(const std::string& url, const std::string& file_name, std::uint64_t size,
                                const DownloadLimits& limits = {});

// Main thread.
CommandResult get_local_ip();

}  // namespace nb::commands
