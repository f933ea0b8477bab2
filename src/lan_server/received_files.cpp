#include "received_files.h"

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fs_util.h"
#include "http_util.h"

namespace nb::lan {
namespace fs = std::filesystem;

ReceivedFolder::~ReceivedFolder() {
  if (dirfd_ >= 0) ::close(dirfd_);
}

std::expected<void, std::string> ReceivedFolder::open() {
  if (dirfd_ >= 0) return {};
  fs::path base = nb::temp_folder();
  path_ = base / "nembrook_lan";
  std::error_code ec;
  fs::create_directories(base, ec);  // a failure shows up below
  ::mkdir(path_.c_str(), 0700);
  struct stat ls;
  if (::lstat(path_.c_str(), &ls) != 0) return std::unexpected(os_error_text(errno));
  if (S_ISLNK(ls.st_mode)) return std::unexpected(path_.string() + " is a symbolic link");
  if (!S_ISDIR(ls.st_mode)) return std::unexpected(path_.string() + " is not a directory");
  int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != ls.st_dev || st.st_ino != ls.st_ino) {
    ::close(fd);
    return std::unexpected(path_.string() + " changed while it was opened");
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(path_.string() + " belongs to another user");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(os_error_text(e));
  }
  dirfd_ = fd;
  return {};
}

std::string incoming_name() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char buf[48];
  std::snprintf(buf, sizeof buf, ".incoming-%016llx", static_cast<unsigned long long>(rng()));
  return buf;
}

std::expected<std::pair<int, std::string>, std::string> ReceivedFolder::create_incoming() {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = incoming_name();
    int fd = ::openat(dirfd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair{fd, name};
    if (errno != EEXIST) return std::unexpected(os_error_text(errno));
  }
  return std::unexpected(os_error_text(EEXIST));
}

void ReceivedFolder::remove(const std::string& name) { ::unlinkat(dirfd_, name.c_str(), 0); }

std::expected<fs::path, std::string> rename_to_free_name(int dirfd, const fs::path& folder, const std::string& from,
                                                         const std::string& name) {
  NameParts parts = split_name(name);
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
