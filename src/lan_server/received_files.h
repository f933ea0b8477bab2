#pragma once
// Where files pushed by peers are kept.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "common/command.h"

namespace nb::lan {

// The private folder for files that peers push: <temp>/nembrook_lan, mode 0700, ours, not a link.
class ReceivedFolder {
 public:
  ReceivedFolder() = default;
  ReceivedFolder(const ReceivedFolder&) = delete;
  ReceivedFolder& operator=(const ReceivedFolder&) = delete;
  ~ReceivedFolder();

  // Creates the folder when missing and opens it; the error text follows "Save failed: ".
  std::expected<void, std::string> open();
  bool is_open() const { return dirfd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  int dirfd() const { return dirfd_; }

  // A fresh hidden file for incoming bytes (O_EXCL|O_NOFOLLOW). Returns fd and its name.
  std::expected<std::pair<int, std::string>, std::string> create_incoming();
  void remove(const std::string& name);
  // Bytes of the finished files in the folder: partials are counted by those writing them.
  std::uint64_t bytes_held() const;
  // Gives an incoming file its final name, the first free one of name, "stem (1).ext", ...;
  // never replaces an existing entry. Returns the full path.
  std::expected<std::filesystem::path, std::string> publish(const std::string& incoming, const std::string& name);

 private:
  int dirfd_ = -1;
  std::filesystem::path path_;
};

// Same no-replace rename inside any folder (used for downloads too).
std::expected<std::filesystem::path, std::string> rename_to_free_name(int dirfd, const std::filesystem::path& folder,
                                                                      const std::string& from, const std::string& name);

// A random hidden name for a partial file: ".incoming-" and 16 hexadecimal digits.
std::string incoming_name();

// A download's partial carries a mark besides its name: the download folder is the user's, and
// a finished file there may have any name, the partials' form too. The mark must come off before
// the partial takes its final name. Both false with errno set when the system fails.
bool mark_partial(int fd);
bool unmark_partial(int fd);

// Removes this program's partial files that an earlier run left behind: ".incoming-*" in the
// received files folder, ".incoming-*.part" with the partial mark in the download folder; only
// entries of exactly those forms, not changed since this process started.
void sweep_stale_partials();

// Deletes a file a peer pushed, named by the path of its event; nothing outside the received
// files folder, no folders, no partials. Errors: "Failed to remove file: " and the cause.
CommandResult remove_received_file(const std::string& path);

}  // namespace nb::lan
