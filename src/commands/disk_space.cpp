/*
 * Reports the free room on the file system under a folder: free_bytes asks statvfs about the
 * nearest existing ancestor, and data_folder_free_bytes wraps that count or its error as a command
 * result.
 */
#include "disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

namespace nb::commands {

std::expected<std::uint64_t, std::string> free_bytes(const std::filesystem::path& folder) {
  if (folder.empty()) return std::unexpected("no data folder");
  std::filesystem::path at = folder;
  std::error_code ec;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  struct statvfs fs {};
  if (statvfs(at.c_str(), &fs) != 0) return std::unexpected(at.string() + ": " + std::strerror(errno));
  return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

CommandResult data_folder_free_bytes(const std::filesystem::path& folder) {
  auto free = free_bytes(folder);
  if (!free) return std::unexpected(free.error());
  return OrderedJson(*free);
}

}  // namespace nb::commands
