/*
 * Keeps the process-wide table of files offered to peers, behind one mutex shared by insert, find
 * and clear. Entries expire only when an insert runs, never on lookup.
 */
#include "registry.h"

#include "http_util.h"

namespace nb::lan {

LanFileRegistry& LanFileRegistry::instance() {
  static LanFileRegistry registry;
  return registry;
}

// An entry registered at t is dropped by any insert at t + 3600 s or later, after the new entry is
// stored.
void LanFileRegistry::insert(const std::string& id, LanFileEntry entry, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  lan_line("Registered file for sharing: " + id + " -> " + entry.name + " (" + std::to_string(entry.size) + " bytes)");
  entries_[id] = std::move(entry);
  auto cutoff = now - std::chrono::seconds(3600);
  std::erase_if(entries_, [&](const auto& kv) { return kv.second.registered_at <= cutoff; });
}

std::optional<LanFileEntry> LanFileRegistry::find(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  // Returns a copy, which stays valid after the lock is released.
  return it->second;
}

void LanFileRegistry::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
}

CommandResult register_lan_file_at(const std::string& id, const std::string& path, const std::string& name,
                                   const std::string& mime, std::uint64_t size,
                                   std::chrono::steady_clock::time_point now) {
  LanFileRegistry::instance().insert(id, LanFileEntry{path, name, mime, size, now}, now);
  return ok_null();
}

CommandResult register_lan_file(const std::string& id, const std::string& path, const std::string& name,
                                const std::string& mime, std::uint64_t size) {
  return register_lan_file_at(id, path, name, mime, size, std::chrono::steady_clock::now());
}

}  // namespace nb::lan
