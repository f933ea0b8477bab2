#pragma once
// File-name and folder helpers.
#include <filesystem>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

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

// Creates the folder (mode 0700) when missing and opens it: it must be a folder of this user,
// not a symbolic link unless `follow_link` (a link the user made in a folder of their own), and
// loses group and other access. Gives the descriptor (close-on-exec) or the error's text.
std::expected<int, std::string> open_private_folder(const std::filesystem::path& path, bool follow_link = false);

// Takes group and other access away from what lies under the open folder `dirfd`, at most
// `depth` levels down: folders become 0700, files 0600 (owner bits kept). Links are not followed.
void make_private_tree(int dirfd, int depth = 32);

// open_private_folder on `path` with its parents made first, then make_private_tree inside.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& path);

// Calls f(name, stat) for each entry of the open folder dirfd but "." and "..", stat taken
// without following links; the descriptor stays open.
void for_each_entry(int dirfd, const std::function<void(std::string_view, const struct stat&)>& f);

// Bytes of a path as UTF-8 text, invalid sequences replaced with U+FFFD.
std::string lossy_utf8(const std::string& bytes);

}  // namespace nb
