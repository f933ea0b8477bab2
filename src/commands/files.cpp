#include "files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <gio/gio.h>
#include <glib.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base64.h"
#include "common/fs_util.h"
#include "common/process.h"
#include "common/text.h"

namespace nb::commands {
namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

fs::path numbered(const fs::path& folder, const NameParts& parts, unsigned long n) {
  std::string name = parts.stem + " (" + std::to_string(n) + ")";
  if (parts.extension) name += "." + *parts.extension;
  return folder / name;
}

bool write_all(int fd, const std::string& bytes, int& err) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CommandResult save_file(const std::string& data_base64, const std::string& filename) {
  auto data = base64_decode(data_base64);
  if (!data) return std::unexpected("Base64 decode error: " + data.error());

  const fs::path folder = download_folder();
  const std::string name = safe_file_name(filename);
  const NameParts parts = split_name(name);

  // The file is created exclusively, so a name taken between the check and
  // the create (or a dangling link at that name) moves on to the next number
  // instead of replacing what is there.
  fs::path path = folder / name;
  unsigned long n = 0;
  int fd = -1;
  for (;;) {
    if (!entry_exists(path)) {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) break;
      if (errno != EEXIST) return std::unexpected("File write error: " + text::os_error_text(errno));
    }
    path = numbered(folder, parts, ++n);
  }

  int err = 0;
  bool ok = write_all(fd, *data, err);
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    // Leave no truncated file behind under a name the user would trust.
    ::unlink(path.c_str());
    return std::unexpected("File write error: " + text::os_error_text(err));
  }
  return OrderedJson(lossy_utf8(path.string()));
}

CommandResult read_file_base64(const std::string& path) {
  // This runs on the GTK thread: a FIFO or a device must not hold it in open()
  // or read(), so only regular files are read.
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == ENODEV) return std::unexpected(std::string("Failed to read file: not a regular file"));
    return std::unexpected("Failed to read file: " + text::os_error_text(opened.error()));
  }
  const int fd = *opened;
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected("Failed to read file: " + text::os_error_text(err));
    }
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return OrderedJson(base64_encode(bytes));
}

std::string device_label_from(const fs::path& hostname_file, const std::optional<std::string>& hostname_env) {
  std::string label;
  std::ifstream in(hostname_file, std::ios::binary);
  if (in) {
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (!in.bad() && nb::text::valid_utf8(text)) label = nb::text::trim(text);
  }
  if (label.empty() && hostname_env && !hostname_env->empty() && text::valid_utf8(*hostname_env)) label = *hostname_env;
  if (label.empty()) label = "Linux Desktop";

  // At most 100 characters, counted as code points.
  if (g_utf8_strlen(label.c_str(), static_cast<gssize>(label.size())) > 100) {
    const char* end = g_utf8_offset_to_pointer(label.c_str(), 100);
    label.resize(static_cast<std::size_t>(end - label.c_str()));
  }
  return label;
}

CommandResult get_device_label() {
  std::optional<std::string> env;
  if (const char* h = std::getenv("HOSTNAME")) env = h;
  return OrderedJson(device_label_from("/etc/hostname", env));
}

std::expected<std::string, std::string> file_uri_of(const std::string& path) {
  std::string absolute = path;
  if (!g_path_is_absolute(path.c_str())) {
    gchar* cwd = g_get_current_dir();
    gchar* joined = g_build_filename(cwd, path.c_str(), nullptr);
    absolute = joined;
    g_free(joined);
    g_free(cwd);
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) {
    std::string cause = error->message;
    g_error_free(error);
    return std::unexpected(cause);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

namespace {

// Long enough for a file manager that the bus starts on demand.
constexpr int kShowItemsTimeoutMs = 15000;

struct RevealCall {
  std::string path;
  std::string uri;
  Responder done;
};

// Without a file manager on the bus: the folder that holds the file, in
// whatever opens folders. Started, not waited for.
void open_folder(RevealCall* call) {
  std::unique_ptr<RevealCall> owned(call);
  const std::string& path = owned->path;
  fs::path parent = fs::path(path).parent_path();
  // A bare relative name lives in the current folder.
  std::string folder = parent.empty() ? (path.empty() ? path : std::string(".")) : parent.string();
  auto opened = spawn_detached({"xdg-open", folder});
  if (!opened) return owned->done(std::unexpected("Failed to open file manager: " + opened.error()));
  owned->done(ok_null());
}

void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (!reply) {
    g_error_free(error);
    return open_folder(call);
  }
  g_variant_unref(reply);
  std::unique_ptr<RevealCall> owned(call);
  owned->done(ok_null());
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<RevealCall*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_error_free(error);
    return open_folder(call);
  }
  // One item, the URI as it stands: no text form of the call splits it.
  const gchar* uris[] = {call->uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                         G_VARIANT_TYPE_UNIT, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, on_shown, call);
  g_object_unref(bus);
}

}  // namespace

void reveal_in_file_manager_async(const std::string& path, Responder done) {
  auto* call = new RevealCall{path, {}, std::move(done)};
  auto uri = file_uri_of(path);
  if (!uri) return open_folder(call);
  call->uri = std::move(*uri);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, call);
}

}  // namespace nb::commands
