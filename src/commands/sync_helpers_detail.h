#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Seams of the sync helpers that tests drive with their own files and values.
namespace nb::commands::detail {

struct FingerprintSources {
  std::vector<std::filesystem::path> machine_id_files;  // first readable one wins
  std::filesystem::path hostname_file;
  std::optional<std::string> user;  // raw bytes of USER; nullopt when unset
};

FingerprintSources system_fingerprint_sources();
std::string device_fingerprint(const FingerprintSources& sources);

// "404 Not Found"; a status without a standard phrase gets "<unknown status code>".
std::string status_line(long status);

}  // namespace nb::commands::detail
