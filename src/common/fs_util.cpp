/*
 * Helpers for naming and placing files and for opening files and folders by descriptor. Names from
 * elsewhere are cut to their last component and split at their last dot. The download folder comes
 * from user-dirs.dirs, then home, then the working folder. Each opening check runs through fstat
 * on the descriptor already opened, so the thing checked is the thing used. open_private_folder
 * opens and tightens a folder, then make_private_tree walks it through for_each_entry, relative to
 * that descriptor, level by level.
 */
#include "fs_util.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fd.h"
#include "text.h"

namespace nb {
namespace fs = std::filesystem;

std::string safe_file_name(const std::string& name) {
  // Trailing slashes go first, so "a/b/" gives "b"; "///" ends empty and gives "file".
  std::string s = name;
  while (!s.empty() && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  if (s.empty() || s == "." || s == "..") return "file";
  return s;
}

NameParts split_name(const std::string& name) {
  auto dot = name.rfind('.');
  // A dot at index 0 is no split: ".bashrc" keeps the whole name as stem, while "a." gives stem
  // "a" and an empty extension.
  if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<fs::path> home_folder() {
  // HOME wins when set and non-empty; the password database is asked only otherwise.
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return fs::path(pw->pw_dir);
  return std::nullopt;
}

// Parses XDG_DOWNLOAD_DIR="$HOME/Downloads" from user-dirs.dirs.
static std::optional<fs::path> xdg_download_dir() {
  auto home = home_folder();
  fs::path config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c) config = c;
  else if (home) config = *home / ".config";
  else return std::nullopt;
  std::ifstream in(config / "user-dirs.dirs");
  std::string line;
  // Blank lines and # comments are skipped, and the first XDG_DOWNLOAD_DIR line decides; a missing
  // file reads as no lines and gives nullopt.
  while (std::getline(in, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    line = line.substr(start);
    const std::string key = "XDG_DOWNLOAD_DIR=";
    if (!line.starts_with(key)) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"') {
      auto close = value.find('"', 1);
      // Only the text between the first pair of quotes is kept; an unclosed quote keeps the rest
      // of the line.
      value = value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    }
    // With home /home/u, "$HOME/Downloads" becomes "/home/u/Downloads"; a value that neither
    // starts with $HOME nor is absolute is refused.
    if (value.starts_with("$HOME")) {
      if (!home) return std::nullopt;
      value = home->string() + value.substr(5);
    } else if (!value.starts_with("/")) {
      return std::nullopt;
    }
    return fs::path(value);
  }
  return std::nullopt;
}

fs::path download_folder() {
  if (auto d = xdg_download_dir()) return *d;
  if (auto h = home_folder()) return *h;
  return fs::path(".");
}

fs::path temp_folder() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return fs::path(t);
  return fs::path("/tmp");
}

std::string lossy_utf8(const std::string& bytes) {
  // g_utf8_make_valid returns a newly allocated string, so it is copied out before g_free releases
  // it.
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::expected<int, int> open_regular_file(const std::string& path) {
  // O_NONBLOCK lets open() of a FIFO return at once instead of waiting for a writer; the type test
  // below then runs on what was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::unexpected(errno);
  struct stat st;
  // The first failing test decides: fstat's errno, then EISDIR for a folder, then ENODEV for any
  // other non-regular type.
  int err = ::fstat(fd, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? ENODEV : 0;
  if (err == 0) return fd;
  ::close(fd);
  return std::unexpected(err);
}

void for_each_entry(int dirfd, const std::function<void(std::string_view, const struct stat&)>& f) {
  // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate is used
  // and dirfd stays open.
  int fd = ::dup(dirfd);
  if (fd < 0) return;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return;
  }
  ::rewinddir(d);
  // The rewinddir above is needed because the duplicate shares dirfd's read position, so earlier
  // reads through dirfd would otherwise skip entries.
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    // An entry that vanished or cannot be stat'ed is skipped, not reported.
    if (::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    f(name, st);
  }
  ::closedir(d);
}

std::expected<int, std::string> open_private_folder(const fs::path& path, bool follow_link) {
  ::mkdir(path.c_str(), 0700);
  struct stat ls;
  // mkdir's result is not checked: an existing folder is the normal case, and any other failure
  // shows up here through lstat.
  if (::lstat(path.c_str(), &ls) != 0) return std::unexpected(text::os_error_text(errno));
  if (S_ISLNK(ls.st_mode) && !follow_link) return std::unexpected(path.string() + " is a symbolic link");
  if (!S_ISLNK(ls.st_mode) && !S_ISDIR(ls.st_mode)) return std::unexpected(path.string() + " is not a directory");
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
  if (fd.fd < 0)
    return std::unexpected(errno == ENOTDIR ? path.string() + " is not a directory" : text::os_error_text(errno));
  struct stat st;
  // For a real folder, lstat and fstat must name the same device and inode, which catches a swap
  // between the two calls; a followed link is exempt because lstat described the link itself.
  if (::fstat(fd.fd, &st) != 0 || (!S_ISLNK(ls.st_mode) && (st.st_dev != ls.st_dev || st.st_ino != ls.st_ino)))
    return std::unexpected(path.string() + " changed while it was opened");
  if (st.st_uid != ::geteuid()) return std::unexpected(path.string() + " belongs to another user");
  // Checked on the open folder, so what is changed is what was checked.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.fd, 0700) != 0) return std::unexpected(text::os_error_text(errno));
  // Ownership passes to the caller; on every earlier return Fd closes the descriptor.
  return fd.release();
}

void make_private_tree(int dirfd, int depth) {
  // Depth 1 tightens the direct entries only: a subfolder is changed, then the call for it gets
  // depth 0 and returns here.
  if (depth <= 0) return;
  // A folder loses its group and other access before its entries are looked at, so nobody else
  // can swap an entry between its check and its change.
  for_each_entry(dirfd, [&](std::string_view name, const struct stat& st) {
    const std::string n(name);
    // Modes come from fstatat without following links, so a symbolic link is neither a folder nor
    // a regular file here and is left alone.
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dirfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.fd < 0) return;
      // Owner bits are kept: 0755 becomes 0700, and a file's 0644 becomes 0600 below. A subfolder
      // that cannot be opened or changed is not descended into.
      if ((st.st_mode & 077) != 0 && ::fchmod(sub.fd, st.st_mode & 0700) != 0) return;
      make_private_tree(sub.fd, depth - 1);
    } else if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) {
      ::fchmodat(dirfd, n.c_str(), st.st_mode & 0700, 0);
    }
  });
}

std::expected<void, std::string> make_private_folder(const fs::path& path) {
  std::error_code ec;
  // A missing or unusable path is reported by open_private_folder, so this error code is not read.
  fs::create_directories(path.parent_path(), ec);  // a failure shows up below
  // Only the top folder may be a link; make_private_tree opens everything below it with
  // O_NOFOLLOW.
  auto fd = open_private_folder(path, true);
  if (!fd) return std::unexpected(fd.error());
  make_private_tree(*fd);
  ::close(*fd);
  return {};
}

}  // namespace nb
