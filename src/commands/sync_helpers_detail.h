#pragma once
// Seams of the sync helpers that tests drive with their own files and values.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nb::commands::detail {

struct FingerprintSources {
  std::vector<std::filesystem::path> machine_id_files;  // first readable one wins
  std::filesystem::path hostname_file;
  std::optional<std::string> user;  // raw bytes of USER; nullopt when unset
};

FingerprintSources system_fingerprint_sources();
std::string device_fingerprint(const FingerprintSources& sources);

// A plain text as a notification body, which servers read as markup: "&",
// "<" and ">" become entities, so the text shows as it was written.
std::string notification_body_markup(std::string_view text);

// An upload ends with an error once no byte has moved either way for this
// long; there is no total limit, so large files on slow links still finish.
inline constexpr std::chrono::milliseconds kUploadStallLimit{60000};
// Tests only: a shorter stall limit (nullopt restores the default).
void set_upload_stall_limit_for_tests(std::optional<std::chrono::milliseconds> limit);

}  // namespace nb::commands::detail
