#include "sync_helpers.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "common/base64.h"
#include "common/contract.h"
#include "common/fs_util.h"
#include "common/fd.h"
#include "common/http_loop.h"
#include "common/http_status.h"
#include "common/text.h"
#include "common/process.h"
#include "shell/ca_bundle.h"
#include "sync_helpers_detail.h"

namespace nb::commands {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

// Whole file as text; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = ss.str();
  if (!text::valid_utf8(s)) return std::nullopt;
  return s;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Supplies the request body; may fail the transfer by returning CURL_READFUNC_ABORT
// after recording why in the upload's `error`.
using BodyReader = std::function<std::size_t(char* buf, std::size_t cap)>;

std::atomic<long long> g_test_stall_ms{0};

std::chrono::milliseconds stall_limit() {
  long long t = g_test_stall_ms.load();
  return t > 0 ? std::chrono::milliseconds(t) : detail::kUploadStallLimit;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(ms).count();
  return std::to_string(std::max<long long>(s, 1)) + " s";
}

// One PUT on the HTTP loop; lives until the loop reports it done.
struct Upload {
  std::string url;
  BodyReader reader;
  std::string error;  // set when the reader or the stall watch gives up
  std::function<void(CommandResult)> done;
  std::function<void()> on_accepted;  // runs before a 2xx settles
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_socket_t sock = CURL_SOCKET_BAD;  // the upload's own connection
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point last_move = std::chrono::steady_clock::now();
  // Anything the reader needs beyond the call (the open file, its staging buffer).
  std::shared_ptr<void> keep;
};

std::size_t on_read(char* buf, std::size_t size, std::size_t nitems, void* data) {
  return static_cast<Upload*>(data)->reader(buf, size * nitems);
}

std::size_t on_discard(char*, std::size_t size, std::size_t nmemb, void*) { return size * nmemb; }

// Bytes handed to the socket that the peer has not taken yet: they still
// move while the client's own count stands still.
curl_off_t unsent(curl_socket_t sock) {
  int queued = 0;
  if (sock == CURL_SOCKET_BAD || ::ioctl(sock, SIOCOUTQ, &queued) != 0) return 0;
  return queued;
}

int on_sockopt(void* data, curl_socket_t sock, curlsocktype purpose) {
  if (purpose == CURLSOCKTYPE_IPCXN) static_cast<Upload*>(data)->sock = sock;
  return CURL_SOCKOPT_OK;
}

// Called at least once a second, also while nothing moves.
int on_progress(void* data, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* u = static_cast<Upload*>(data);
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = dlnow + ulnow - unsent(u->sock);
  if (moved != u->moved) {
    u->moved = moved;
    u->last_move = now;
    return 0;
  }
  const auto limit = stall_limit();
  if (now - u->last_move < limit) return 0;
  u->error = "Upload failed: no data moved for " + seconds_text(limit);
  return 1;
}

CommandResult settle(Upload& u, CURL* h, CURLcode rc) {
  if (rc != CURLE_OK) {
    if (!u.error.empty()) return std::unexpected(u.error);
    std::string cause = curl_easy_strerror(rc);
    if (u.errbuf[0]) cause += std::string(": ") + u.errbuf;
    return std::unexpected("Upload failed: " + cause);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return std::unexpected("Upload returned status: " + http::status_line(status));
  if (u.on_accepted) u.on_accepted();
  return ok_null();
}

// Starts the PUT of `length` bytes; `u->done` gets the command's result.
void start_put(std::shared_ptr<Upload> u, const std::string& content_type, curl_off_t length) {
  // Field values reach the wire as they are: control characters could split the
  // request into extra headers.
  if (!text::valid_header_value(content_type))
    return u->done(std::unexpected(std::string("Upload failed: invalid Content-Type header value")));
  CURL* h = http::new_easy(u->errbuf);
  if (!h) return u->done(std::unexpected(std::string("Upload failed: could not create the HTTP client")));

  curl_slist* raw = nullptr;
  // An empty value needs curl's ";" form, "Name:" alone would drop the header.
  raw = curl_slist_append(raw, content_type.empty() ? "Content-Type;" : ("Content-Type: " + content_type).c_str());
  raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip
  u->headers.reset(raw);

  curl_easy_setopt(h, CURLOPT_URL, u->url.c_str());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kChunk));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, u.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_discard);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, u->headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stall limit instead of a total one.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, u.get());
  // Its own connection, so the stall watch knows which socket to look at.
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, on_sockopt);
  curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, u.get());
  // Trust only the roots built into the program, like every other TLS client here.
  http::trust_only(h, builtin_ca_bundle());

  http::start(h, [u](CURL* easy, CURLcode rc) { u->done(settle(*u, easy, rc)); });
}

void emit_progress(AppHandle& app, const std::string& item_id, int progress) {
  try {
    app.emit(contract::event::upload_progress, nlohmann::json{{"item_id", item_id}, {"progress", progress}});
  } catch (...) {}
}

ssize_t read_retrying(int fd, char* buf, std::size_t n) {
  ssize_t got;
  do got = ::read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  return got;
}

// Waits for an async body's result (tests and other callers off the GTK thread);
// the transfer's own limits bound the wait.
CommandResult wait_for(const std::function<void(Responder)>& run) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto result = promise->get_future();
  run([promise](CommandResult r) { promise->set_value(std::move(r)); });
  return result.get();
}

}  // namespace

namespace detail {

void set_upload_stall_limit_for_tests(std::optional<std::chrono::milliseconds> limit) {
  g_test_stall_ms = limit ? limit->count() : 0;
}

FingerprintSources system_fingerprint_sources() {
  FingerprintSources s{{"/etc/machine-id", "/var/lib/dbus/machine-id"}, "/etc/hostname", std::nullopt};
  if (const char* user = std::getenv("USER")) s.user = user;
  return s;
}

std::string device_fingerprint(const FingerprintSources& sources) {
  std::string id;
  for (const auto& file : sources.machine_id_files) {
    if (auto text = read_text(file)) {
      id = text::trim_unicode(*text);
      break;
    }
  }
  if (id.empty()) {
    auto hostname = read_text(sources.hostname_file);
    std::string host = hostname ? std::string(text::trim_unicode(*hostname)) : "unknown-host";
    std::string user = "unknown";
    if (sources.user && text::valid_utf8(*sources.user)) user = *sources.user;
    id = host + "-" + user;
  }
  std::string text = "nembrook-device:" + id;
  gchar* hex =
      g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

std::string notification_body_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace detail

CommandResult get_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected("Failed to get file metadata: " + text::os_error_text(errno));
  return OrderedJson(static_cast<std::uint64_t>(st.st_size));
}

CommandResult get_device_fingerprint() { return detail::device_fingerprint(detail::system_fingerprint_sources()); }

void upload_file_to_url_async(const std::string& url, const std::string& data_base64, const std::string& content_type,
                              Responder done) {
  auto data = base64_decode(data_base64);
  if (!data) return done(std::unexpected("Base64 decode error: " + data.error()));
  auto bytes = std::make_shared<std::string>(std::move(*data));
  auto u = std::make_shared<Upload>();
  u->url = url;
  u->done = std::move(done);
  u->keep = bytes;
  u->reader = [bytes, sent = std::size_t{0}](char* buf, std::size_t cap) mutable {
    std::size_t n = std::min(cap, bytes->size() - sent);
    std::memcpy(buf, bytes->data() + sent, n);
    sent += n;
    return n;
  };
  start_put(u, content_type, static_cast<curl_off_t>(bytes->size()));
}

CommandResult upload_file_to_url(const std::string& url, const std::string& data_base64,
                                 const std::string& content_type) {
  return wait_for([&](Responder done) { upload_file_to_url_async(url, data_base64, content_type, std::move(done)); });
}

namespace {

// The reading side of an upload from a path; used on the HTTP loop thread only.
struct FileSource {
  Fd file;
  struct stat opened {};  // as the file stood when reading began
  std::uint64_t size = 0;
  std::uint64_t total = 0;
  std::unique_ptr<char[]> staging;
  std::size_t staged_at = 0, staged_len = 0;
};

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether the file may have been written to since it was opened. A rewrite
// in place keeps the size, so the times tell: every write moves the
// modification time, and the change time moves with it even when a program
// sets the modification time back. Deleting the file (or linking it) moves
// the change time too but leaves the bytes behind the open descriptor as
// they were; the link count tells that apart.
bool changed_since_open(const FileSource& f) {
  struct stat now;
  if (::fstat(f.file.fd, &now) != 0) return true;
  if (now.st_size != f.opened.st_size || !same_time(now.st_mtim, f.opened.st_mtim)) return true;
  return !same_time(now.st_ctim, f.opened.st_ctim) && now.st_nlink == f.opened.st_nlink;
}

}  // namespace

// Streams the file while it is sent: memory stays at one chunk whatever the
// size. The length announced is the size seen up front; a file that grows,
// shrinks or is written to meanwhile fails the upload instead of sending a
// body of another length or one made of two versions.
void upload_file_from_path_async(AppHandle& app, const std::string& item_id, const std::string& path,
                                 const std::string& url, const std::string& content_type, Responder done) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    return done(std::unexpected("Failed to stat file: " + text::os_error_text(errno)));
  // Without O_NONBLOCK a FIFO would wait in open() for a writer that never comes.
  auto src = std::make_shared<FileSource>();
  auto opened = open_regular_file(path);
  if (!opened) {
    if (opened.error() == ENODEV) return done(std::unexpected(std::string("Failed to open file: not a regular file")));
    return done(std::unexpected("Failed to open file: " + text::os_error_text(opened.error())));
  }
  src->file.fd = *opened;
  if (::fstat(src->file.fd, &src->opened) != 0)
    return done(std::unexpected("Failed to stat file: " + text::os_error_text(errno)));
  src->size = static_cast<std::uint64_t>(src->opened.st_size);

  auto u = std::make_shared<Upload>();
  u->url = url;
  u->done = std::move(done);
  u->keep = src;
  u->on_accepted = [&app, item_id] { emit_progress(app, item_id, 95); };
  Upload* up = u.get();  // the reader lives inside the upload
  FileSource& f = *src;
  const std::uint64_t size = f.size;

  auto grew = [up, size] {
    up->error = "Upload failed: file grew while uploading (more than the " + std::to_string(size) + " bytes announced)";
  };
  // Checked before the last bytes go out, so a body read across a rewrite
  // never arrives whole.
  auto rewritten = [up, &f] {
    if (!changed_since_open(f)) return false;
    up->error = "Upload failed: file changed while uploading";
    return true;
  };
  // True when more bytes follow the announced end of the file.
  auto more_after_end = [up, &f]() -> std::optional<bool> {
    char probe;
    ssize_t got = read_retrying(f.file.fd, &probe, 1);
    if (got < 0) {
      up->error = "Failed to read file chunk: " + text::os_error_text(errno);
      return std::nullopt;
    }
    return got > 0;
  };

  if (size == 0) {
    auto more = more_after_end();
    if (!more) return u->done(std::unexpected(up->error));
    if (*more) {
      grew();
      return u->done(std::unexpected(up->error));
    }
  }

  u->reader = [up, &f, &app, item_id, size, grew, more_after_end, rewritten](char* buf,
                                                                             std::size_t cap) -> std::size_t {
    if (f.staged_at == f.staged_len) {
      if (f.total == size) return 0;
      // Read straight into curl's buffer when a whole chunk fits.
      char* dest = buf;
      if (cap < kChunk) {
        if (!f.staging) f.staging = std::make_unique<char[]>(kChunk);
        dest = f.staging.get();
      }
      ssize_t got = read_retrying(f.file.fd, dest, kChunk);
      if (got < 0) {
        up->error = "Failed to read file chunk: " + text::os_error_text(errno);
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) {
        up->error = "Upload failed: file shrank while uploading (" + std::to_string(f.total) + " of the " +
                    std::to_string(size) + " bytes announced)";
        return CURL_READFUNC_ABORT;
      }
      f.total += static_cast<std::uint64_t>(got);
      if (f.total > size) {
        grew();
        return CURL_READFUNC_ABORT;
      }
      if (f.total == size) {
        auto more = more_after_end();
        if (!more) return CURL_READFUNC_ABORT;
        if (*more) {
          grew();
          return CURL_READFUNC_ABORT;
        }
        if (rewritten()) return CURL_READFUNC_ABORT;
      }
      double percent = 20.0 + 70.0 * static_cast<double>(f.total) / static_cast<double>(size);
      emit_progress(app, item_id, static_cast<int>(std::min(percent, 90.0)));
      if (dest == buf) return static_cast<std::size_t>(got);
      f.staged_at = 0;
      f.staged_len = static_cast<std::size_t>(got);
    }
    std::size_t n = std::min(cap, f.staged_len - f.staged_at);
    std::memcpy(buf, f.staging.get() + f.staged_at, n);
    f.staged_at += n;
    return n;
  };
  start_put(u, content_type, static_cast<curl_off_t>(size));
}

CommandResult upload_file_from_path(AppHandle& app, const std::string& item_id, const std::string& path,
                                    const std::string& url, const std::string& content_type) {
  return wait_for(
      [&](Responder done) { upload_file_from_path_async(app, item_id, path, url, content_type, std::move(done)); });
}

}  // namespace nb::commands
