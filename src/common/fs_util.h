#pragma once
// File-name and folder helpers.
#include <filesystem>
#include <expected>
#include <optional>
#include <string>

namespace nb {

// Last path component of a name that came from elsewhere; "", "." and ".." become "file".
std::string safe_file_name(const std::string& name);

// Splits "archive.tar.gz" into stem "archive.tar" and extension "gz".
// A leading dot alone is part of the stem; a trailing dot gives an empty extension.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(const std::string& name);

// XDG download folder, else home, else ".". Reads user-dirs.dirs under
// XDG_CONFIG_HOME (or ~/.config). Never creates anything.
std::filesystem::path download_folder();
std::optional<std::filesystem::path> home_folder();
std::filesystem::path temp_folder();

// Opens a file to read it whole, without blocking: a FIFO or a device would hold
// open() or read() for ever. Gives the descriptor (close-on-exec), or an errno
// value: EISDIR for a folder, ENODEV for anything else that is not a regular file.
std::expected<int, int> open_regular_file(const std::string& path);

// Bytes of a path as UTF-8 text, invalid sequences replaced with U+FFFD.
std::string lossy_utf8(const std::string& bytes);

}  // namespace nb
