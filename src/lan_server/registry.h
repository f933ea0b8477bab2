#pragma once
// Files this device offers to its peers.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/command.h"

namespace nb::lan {

struct LanFileEntry {
  std::string path;
  std::string name;
  std::string mime;
  std::uint64_t size = 0;
  std::chrono::steady_clock::time_point registered_at;
};

// Files offered to peers by id; one per process.
class LanFileRegistry {
 public:
  static LanFileRegistry& instance();

  // Inserts or replaces, then drops every entry registered 3600 s or more before `now`.
  void insert(const std::string& id, LanFileEntry entry, std::chrono::steady_clock::time_point now);
  std::optional<LanFileEntry> find(const std::string& id) const;
  void clear();

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::string, LanFileEntry> entries_;
};

// Main thread: offers a file to peers under an id.
CommandResult register_lan_file(const std::string& id, const std::string& path, const std::string& name,
                                const std::string& mime, std::uint64_t size);

// The same at a chosen instant of the monotonic clock (lets tests age entries).
CommandResult register_lan_file_at(const std::string& id, const std::string& path, const std::string& name,
                                   const std::string& mime, std::uint64_t size,
                                   std::chrono::steady_clock::time_point now);

}  // namespace nb::lan
