#include "sync_helpers.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "common/base64.h"
#include "common/process.h"
#include "shell/ca_bundle.h"
#include "sync_helpers_detail.h"

namespace nb::commands {
namespace {

constexpr std::size_t kChunk = 256 * 1024;

std::string os_error(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Whole file as text; nothing when it cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = ss.str();
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return std::nullopt;
  return s;
}

bool is_white_space(gunichar c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims Unicode white space at both ends of valid UTF-8.
std::string trim(const std::string& s) {
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (!prev || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

// Field values reach the wire as they are: control characters could split the
// request into extra headers.
bool valid_header_value(const std::string& v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Supplies the request body; may fail the transfer by returning CURL_READFUNC_ABORT
// after recording why.
using BodyReader = std::function<std::size_t(char* buf, std::size_t cap)>;

std::size_t on_read(char* buf, std::size_t size, std::size_t nitems, void* data) {
  return (*static_cast<BodyReader*>(data))(buf, size * nitems);
}

std::size_t on_discard(char*, std::size_t size, std::size_t nmemb, void*) { return size * nmemb; }

// One PUT with a body of `length` bytes. Result: the reply status, or the
// transfer's own failure text (the caller knows better when its reader gave up).
std::expected<long, std::string> put(const std::string& url, const std::string& content_type, curl_off_t length,
                                     BodyReader reader) {
  static const bool init = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)init;
  if (!valid_header_value(content_type)) return std::unexpected(std::string("invalid Content-Type header value"));
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(std::string("could not create the HTTP client"));

  curl_slist* raw = nullptr;
  // An empty value needs curl's ";" form, "Name:" alone would drop the header.
  raw = curl_slist_append(raw, content_type.empty() ? "Content-Type;" : ("Content-Type: " + content_type).c_str());
  raw = curl_slist_append(raw, "Expect:");  // no 100-continue round trip
  std::unique_ptr<curl_slist, SlistDeleter> headers(raw);

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // Pre-signed upload targets are web addresses; anything else (file:, ftp:, ...) is refused.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, length);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(kChunk));
  curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
  curl_easy_setopt(h, CURLOPT_READDATA, &reader);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_discard);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // Trust only the roots built into the program, like every other TLS client here.
  std::string_view roots = builtin_ca_bundle();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    std::string cause = curl_easy_strerror(rc);
    if (errbuf[0]) cause += std::string(": ") + errbuf;
    return std::unexpected(cause);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

CommandResult settle(const std::expected<long, std::string>& reply) {
  if (!reply) return std::unexpected("Upload failed: " + reply.error());
  if (*reply < 200 || *reply > 299) return std::unexpected("Upload returned status: " + detail::status_line(*reply));
  return ok_null();
}

void emit_progress(AppHandle& app, const std::string& item_id, int progress) {
  try {
    app.emit("upload-progress", nlohmann::json{{"item_id", item_id}, {"progress", progress}});
  } catch (...) {
  }
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

ssize_t read_retrying(int fd, char* buf, std::size_t n) {
  ssize_t got;
  do got = ::read(fd, buf, n);
  while (got < 0 && errno == EINTR);
  return got;
}

}  // namespace

namespace detail {

FingerprintSources system_fingerprint_sources() {
  FingerprintSources s{{"/etc/machine-id", "/var/lib/dbus/machine-id"}, "/etc/hostname", std::nullopt};
  if (const char* user = std::getenv("USER")) s.user = user;
  return s;
}

std::string device_fingerprint(const FingerprintSources& sources) {
  std::string id;
  for (const auto& file : sources.machine_id_files) {
    if (auto text = read_text(file)) {
      id = trim(*text);
      break;
    }
  }
  if (id.empty()) {
    auto hostname = read_text(sources.hostname_file);
    std::string host = hostname ? trim(*hostname) : "unknown-host";
    std::string user = "unknown";
    if (sources.user && g_utf8_validate(sources.user->data(), static_cast<gssize>(sources.user->size()), nullptr))
      user = *sources.user;
    id = host + "-" + user;
  }
  std::string text = "nembrook-device:" + id;
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string out(hex);
  g_free(hex);
  return out;
}

std::string status_line(long status) {
  static const std::pair<long, const char*> phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, phrase] : phrases)
    if (code == status) return std::to_string(status) + " " + phrase;
  return std::to_string(status) + " <unknown status code>";
}

}  // namespace detail

CommandResult get_file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Failed to get file metadata: " + os_error(errno));
  return OrderedJson(static_cast<std::uint64_t>(st.st_size));
}

CommandResult get_device_fingerprint() { return detail::device_fingerprint(detail::system_fingerprint_sources()); }

CommandResult send_notification(const std::string& title, const std::string& body) {
  auto started =
      spawn_detached({"notify-send", "--app-name=Nembrook", "--icon=nembrook", "--urgency=normal", "--", title, body});
  if (!started) return std::unexpected("notify-send failed: " + started.error());
  return ok_null();
}

CommandResult upload_file_to_url(const std::string& url, const std::string& data_base64,
                                 const std::string& content_type) {
  auto data = base64_decode(data_base64);
  if (!data) return std::unexpected("Base64 decode error: " + data.error());
  std::size_t sent = 0;
  BodyReader reader = [&](char* buf, std::size_t cap) {
    std::size_t n = std::min(cap, data->size() - sent);
    std::memcpy(buf, data->data() + sent, n);
    sent += n;
    return n;
  };
  return settle(put(url, content_type, static_cast<curl_off_t>(data->size()), reader));
}

// Streams the file while it is sent: memory stays at one chunk whatever the
// size. The length announced is the size seen up front; a file that grows or
// shrinks meanwhile fails the upload instead of sending a body of another length.
CommandResult upload_file_from_path(AppHandle& app, const std::string& item_id, const std::string& path,
                                    const std::string& url, const std::string& content_type) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected("Failed to stat file: " + os_error(errno));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected("Failed to open file: " + os_error(errno));

  std::string error;  // set when the reader gives up
  std::uint64_t total = 0;
  auto grew = [&] {
    error = "Upload failed: file grew while uploading (more than the " + std::to_string(size) +
            " bytes announced)";
  };
  // True when more bytes follow the announced end of the file.
  auto more_after_end = [&]() -> std::optional<bool> {
    char probe;
    ssize_t got = read_retrying(file.fd, &probe, 1);
    if (got < 0) {
      error = "Failed to read file chunk: " + os_error(errno);
      return std::nullopt;
    }
    return got > 0;
  };

  if (size == 0) {
    auto more = more_after_end();
    if (!more) return std::unexpected(error);
    if (*more) {
      grew();
      return std::unexpected(error);
    }
  }

  std::unique_ptr<char[]> staging;
  std::size_t staged_at = 0, staged_len = 0;
  BodyReader reader = [&](char* buf, std::size_t cap) -> std::size_t {
    if (staged_at == staged_len) {
      if (total == size) return 0;
      // Read straight into curl's buffer when a whole chunk fits.
      char* dest = buf;
      if (cap < kChunk) {
        if (!staging) staging = std::make_unique<char[]>(kChunk);
        dest = staging.get();
      }
      ssize_t got = read_retrying(file.fd, dest, kChunk);
      if (got < 0) {
        error = "Failed to read file chunk: " + os_error(errno);
        return CURL_READFUNC_ABORT;
      }
      if (got == 0) {
        error = "Upload failed: file shrank while uploading (" + std::to_string(total) + " of the " +
                std::to_string(size) + " bytes announced)";
        return CURL_READFUNC_ABORT;
      }
      total += static_cast<std::uint64_t>(got);
      if (total > size) {
        grew();
        return CURL_READFUNC_ABORT;
      }
      if (total == size) {
        auto more = more_after_end();
        if (!more) return CURL_READFUNC_ABORT;
        if (*more) {
          grew();
          return CURL_READFUNC_ABORT;
        }
      }
      double percent = 20.0 + 70.0 * static_cast<double>(total) / static_cast<double>(size);
      emit_progress(app, item_id, static_cast<int>(std::min(percent, 90.0)));
      if (dest == buf) return static_cast<std::size_t>(got);
      staged_at = 0;
      staged_len = static_cast<std::size_t>(got);
    }
    std::size_t n = std::min(cap, staged_len - staged_at);
    std::memcpy(buf, staging.get() + staged_at, n);
    staged_at += n;
    return n;
  };

  auto reply = put(url, content_type, static_cast<curl_off_t>(size), reader);
  if (!reply && !error.empty()) return std::unexpected(error);
  auto settled = settle(reply);
  if (settled) emit_progress(app, item_id, 95);
  return settled;
}

}  // namespace nb::commands
