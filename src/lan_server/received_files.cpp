/*
 * Keeps the private folder where pushed files land, and handles the partial files of transfers.
 * create_incoming opens a fresh hidden file with a random name; publish later renames it to the
 * first free form of its final name without replacing anything. Partials are known by name,
 * ".incoming-" and 16 hex digits, with ".part" and a partial mark in the download folder. That
 * lets bytes_held skip them and sweep_stale_partials delete those an earlier run left. A
 * ReceivedFolder must be opened first, since its other members work relative to its directory
 * descriptor.
 */
#include "received_files.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "common/fs_util.h"
#include "http_util.h"

namespace nb::lan {
namespace fs = std::filesystem;

namespace {

// Taken when the library is loaded, at process start: a partial changed later is this run's own.
const auto kProcessStarted = std::chrono::system_clock::now();

constexpr std::string_view kIncomingPrefix = ".incoming-";
constexpr const char* kPartialMark = "user.nembrook.partial";

// With suffix ".part", ".incoming-0123456789abcdef.part" matches, while fifteen digits or an
// uppercase digit do not. An empty suffix accepts only the bare form.
bool is_partial_name(std::string_view name, std::string_view suffix) {
  if (!name.starts_with(kIncomingPrefix) || !name.ends_with(suffix)) return false;
  std::string_view digits = name.substr(kIncomingPrefix.size(), name.size() - kIncomingPrefix.size() - suffix.size());
  if (digits.size() != 16) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The same file as st, and marked as a partial.
bool has_partial_mark(int dirfd, const std::string& name, const struct stat& st) {
  // Reopens the name without following links and checks that device and inode match the listed
  // entry, so a file swapped in after the listing is not taken for it. The one-byte mark value "1"
  // fits the one-byte buffer.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat now;
  char v;
  bool marked = ::fstat(fd, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                ::fgetxattr(fd, kPartialMark, &v, sizeof v) >= 0;
  ::close(fd);
  return marked;
}

void sweep_folder(int dirfd, std::string_view suffix, bool need_mark) {
  auto changed = [](const struct stat& st) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  };
  std::vector<std::string> stale;
  for_each_entry(dirfd, [&](std::string_view name, const struct stat& st) {
    // Only regular files last changed before this process started qualify, so partials this run is
    // writing survive.
    if (!S_ISREG(st.st_mode) || changed(st) >= kProcessStarted || !is_partial_name(name, suffix)) return;
    std::string n(name);
    if (!need_mark || has_partial_mark(dirfd, n, st)) stale.push_back(std::move(n));
  });
  // Removal waits until the walk is over, so the folder does not change while it is being listed;
  // unlink failures are ignored.
  for (const auto& n : stale) ::unlinkat(dirfd, n.c_str(), 0);
}

}  // namespace

ReceivedFolder::~ReceivedFolder() {
  if (dirfd_ >= 0) ::close(dirfd_);
}

std::expected<void, std::string> ReceivedFolder::open() {
  // A second open keeps the first descriptor.
  if (dirfd_ >= 0) return {};
  fs::path base = nb::temp_folder();
  path_ = base / "nembrook_lan";
  std::error_code ec;
  fs::create_directories(base, ec);  // a failure shows up below
  auto fd = open_private_folder(path_);
  if (!fd) return std::unexpected(fd.error());
  dirfd_ = *fd;
  return {};
}

std::string incoming_name() {
  // One generator per thread, seeded once. Its 64-bit value printed as 16 zero-padded lowercase
  // hex digits matches is_partial_name; the name needs 27 of the 48 bytes.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s%016llx", kIncomingPrefix.data(), static_cast<unsigned long long>(rng()));
  return buf;
}

std::expected<std::pair<int, std::string>, std::string> ReceivedFolder::create_incoming() {
  // O_EXCL fails with EEXIST on any existing entry, link or not, so a taken name is retried with a
  // fresh one up to 16 times. Any other error ends at once. The caller owns the returned
  // descriptor.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = incoming_name();
    int fd = ::openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

void ReceivedFolder::remove(const std::string& name) { ::unlinkat(dirfd_, name.c_str(), 0); }

std::uint64_t ReceivedFolder::bytes_held() const {
  std::uint64_t total = 0;
  for_each_entry(dirfd_, [&](std::string_view name, const struct stat& st) {
    if (S_ISREG(st.st_mode) && !is_partial_name(name, "")) total += static_cast<std::uint64_t>(st.st_size);
  });
  return total;
}

bool mark_partial(int fd) { return ::fsetxattr(fd, kPartialMark, "1", 1, 0) == 0; }

bool unmark_partial(int fd) {
  if (::fremovexattr(fd, kPartialMark) == 0) return true;
  // Never marked: a file system without such marks, or the mark did not take.
  return errno == ENODATA || errno == ENOTSUP;
}

void sweep_stale_partials() {
  // A folder that is not there yet has nothing to sweep and is not made for it.
  struct stat st;
  ReceivedFolder received;
  // The received folder is private, and its finished files begin with their time: the name tells.
  if (::lstat((nb::temp_folder() / "nembrook_lan").c_str(), &st) == 0 && received.open())
    sweep_folder(received.dirfd(), "", false);
  int downloads = ::open(nb::download_folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (downloads >= 0) {
    sweep_folder(downloads, ".part", true);
    ::close(downloads);
  }
}

CommandResult remove_received_file(const std::string& path) {
  auto fail = [](const std::string& why) { return std::unexpected("Failed to remove file: " + why); };
  ReceivedFolder folder;
  if (auto r = folder.open(); !r) return fail(r.error());
  fs::path p(path);
  std::string name = p.filename().string();
  // The event's own form of the path: the folder, one plain name, no partial.
  if (p.parent_path() != folder.path() || name != reduce_file_name(name) || name.starts_with(kIncomingPrefix))
    return fail("not a received file: " + path);
  struct stat st;
  // A link is not followed, so it is judged and removed as itself; only folders are refused.
  if (::fstatat(folder.dirfd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail("not a received file: " + path);
  if (::unlinkat(folder.dirfd(), name.c_str(), 0) != 0) return fail(os_error_text(errno));
  return ok_null();
}

std::expected<fs::path, std::string> rename_to_free_name(int dirfd, const fs::path& folder, const std::string& from,
                                                         const std::string& name) {
  NameParts parts = split_name(name);
  // n = 0 tries the name as given, then "stem (1).ext", "stem (2).ext" and so on: with "photo.jpg"
  // taken, the file becomes "photo (1).jpg". The loop ends only on success or on an error other
  // than EEXIST.
  for (unsigned long n = 0;; ++n) {
    std::string candidate = name;
    if (n > 0) {
      candidate = parts.stem + " (" + std::to_string(n) + ")";
      if (parts.extension) candidate += "." + *parts.extension;
    }
    if (::renameat2(dirfd, from.c_str(), dirfd, candidate.c_str(), RENAME_NOREPLACE) == 0) return folder / candidate;
    int e = errno;
    if (e == EINVAL) {
      // File systems without no-replace renames: a hard link never replaces either.
      if (::linkat(dirfd, from.c_str(), dirfd, candidate.c_str(), 0) == 0) {
        ::unlinkat(dirfd, from.c_str(), 0);
        return folder / candidate;
      }
      e = errno;
    }
    if (e != EEXIST) return std::unexpected(os_error_text(e));
  }
}

std::expected<fs::path, std::string> ReceivedFolder::publish(const std::string& incoming, const std::string& name) {
  return rename_to_free_name(dirfd_, path_, incoming, name);
}

}  // namespace nb::lan
