// Requests this device sends to its peers' LAN servers. Each call has its own libcurl handle
// with one total time-out; files stream from and to disk.
#include "lan_client.h"

#include <cstdio>
#include <curl/curl.h>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "common/fs_util.h"
#include "common/http_loop.h"
#include "common/http_status.h"
#include "lan_server/http_util.h"
#include "lan_server/received_files.h"

namespace nb::commands {
namespace {

// Owns one libcurl handle and its header list for one request and frees both when the call
// returns. err is declared before h, so the buffer exists when http::new_easy receives it during
// member initialisation.
struct Easy {
  char err[CURL_ERROR_SIZE] = {0};
  CURL* h = http::new_easy(err);
  curl_slist* headers = nullptr;
  ~Easy() {
    if (headers) curl_slist_free_all(headers);
    if (h) curl_easy_cleanup(h);
  }
  void header(const std::string& line) { headers = curl_slist_append(headers, line.c_str()); }
  // Uses the text in err when libcurl filled it, else the generic message for the code.
  std::string cause(CURLcode rc) const { return err[0] ? std::string(err) : std::string(curl_easy_strerror(rc)); }
  long status() const {
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

// Any reply counts as delivered: stop at the first body byte.
size_t stop_at_body(char*, size_t, size_t, void*) { return 0; }

std::string random_boundary() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // rd() is widened before the shift so the high half survives; two draws make one 64-bit value.
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) | rd();
    char buf[20];
    // Sixteen hex digits each, joined by three dashes: 4 × 16 + 3 = 67 characters, within the 70
    // that multipart boundaries allow.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    if (i) out += '-';
    out += buf;
  }
  return out;
}

// A name inside a quoted header parameter: quotes and line breaks would end or split it.
std::string quoted_param(const std::string& s) {
  // Example: a"b becomes a%22b, so the filename="..." parameter keeps one closing quote and stays
  // on one header line.
  std::string out;
  for (char c : s) {
    if (c == '"') out += "%22";
    else if (c == '\r') out += "%0D";
    else if (c == '\n') out += "%0A";
    else out += c;
  }
  return out;
}

// The request body in three parts, sent in order: the head text, then file_left bytes from fd,
// then the tail text; the offsets count how much of each text has gone.
struct FileBody {
  std::string head, tail;
  int fd = -1;
  std::uint64_t file_left = 0;
  std::size_t head_off = 0, tail_off = 0;
  // read_errno and shrank keep why the callback aborted, since libcurl itself reports only that
  // the callback aborted.
  int read_errno = 0;
  bool shrank = false;
};

// libcurl calls this until it returns 0; each call copies from only one part, so a chunk never
// spans the head and the file.
size_t read_file_body(char* out, size_t size, size_t n, void* p) {
  auto* b = static_cast<FileBody*>(p);
  size_t cap = size * n;
  if (b->head_off < b->head.size()) {
    size_t k = std::min(cap, b->head.size() - b->head_off);
    std::memcpy(out, b->head.data() + b->head_off, k);
    b->head_off += k;
    return k;
  }
  if (b->file_left > 0) {
    // At most file_left bytes are read, so a file that grew after fstat still sends exactly the
    // announced size.
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(cap, b->file_left));
    ssize_t got;
    do got = ::read(b->fd, out, want);
    while (got < 0 && errno == EINTR);
    if (got < 0) {
      b->read_errno = errno;
      return CURL_READFUNC_ABORT;
    }
    // End of file before file_left reaches 0 means the file is shorter than the length already
    // declared to the server, so the upload is aborted.
    if (got == 0) {
      b->shrank = true;
      return CURL_READFUNC_ABORT;
    }
    b->file_left -= static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
  }
  // Once the tail is used up k is 0, which ends the body.
  size_t k = std::min(cap, b->tail.size() - b->tail_off);
  std::memcpy(out, b->tail.data() + b->tail_off, k);
  b->tail_off += k;
  return k;
}

// Receiving state for one download: the partial file is created lazily in folder through dirfd,
// and the destructor closes it and unlinks it while temp is set, so every early return leaves
// nothing behind.
struct Download {
  std::filesystem::path folder;
  int dirfd = -1;
  int fd = -1;
  std::string temp;
  std::uint64_t bytes = 0;
  std::uint64_t offered = 0;  // the size the offer named
  std::uint64_t reserve = 0;  // free bytes the disk keeps
  long bad_status = 0;
  bool too_large = false;
  std::string save_error;
  CURL* h = nullptr;

  ~Download() {
    if (fd >= 0) ::close(fd);
    if (!temp.empty() && dirfd >= 0) ::unlinkat(dirfd, temp.c_str(), 0);
    if (dirfd >= 0) ::close(dirfd);
  }
  bool open_target() {
    dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) {
      save_error = lan::os_error_text(errno);
      return false;
    }
    // A hidden name ending in .part; O_EXCL with O_NOFOLLOW fails on any existing entry or link at
    // that name instead of writing through it.
    std::string name = "." + lan::incoming_name().substr(1) + ".part";
    fd = ::openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      save_error = lan::os_error_text(errno);
      return false;
    }
    // temp is set only after the create succeeded, so the destructor unlinks only a file this
    // object made.
    temp = name;
    // Without the mark (a file system that keeps none) a partial left by a crash stays.
    lan::mark_partial(fd);
    return true;
  }
};

size_t write_download(char* data, size_t size, size_t n, void* p) {
  auto* d = static_cast<Download*>(p);
  size_t len = size * n;
  // The first chunk checks the status and the announced length before any file exists, so a
  // refused reply creates nothing.
  if (d->fd < 0) {
    long code = 0;
    curl_easy_getinfo(d->h, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) {
      d->bad_status = code;
      return 0;
    }
    curl_off_t announced = -1;
    curl_easy_getinfo(d->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    // A Content-Length above the offered size fails at once instead of after that many bytes.
    if (announced > 0 && static_cast<std::uint64_t>(announced) > d->offered) {
      d->too_large = true;
      return 0;
    }
    if (!d->open_target()) return 0;
  }
  // A host at a peer's address may send without end: the offer's size bounds the file.
  if (len > d->offered - d->bytes) {
    // bytes never exceeds offered, so the subtraction cannot wrap; e.g. offered 1000 and bytes 900
    // leave 100, and a 200-byte chunk fails.
    d->too_large = true;
    return 0;
  }
  struct statvfs vfs;
  if (::fstatvfs(d->fd, &vfs) == 0) {
    auto free_bytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    // The first test keeps the subtraction from wrapping; e.g. 5 MB free with a 4 MB reserve
    // leaves 1 MB, so a 2 MB chunk fails. If fstatvfs fails, the check is skipped.
    if (free_bytes < d->reserve || free_bytes - d->reserve < len) {
      d->save_error = "not enough free disk space";
      return 0;
    }
  }
  size_t off = 0;
  while (off < len) {
    ssize_t w = ::write(d->fd, data + off, len - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      d->save_error = lan::os_error_text(errno);
      return 0;
    }
    off += static_cast<size_t>(w);
  }
  d->bytes += len;
  return len;
}

}  // namespace

CommandResult lan_send_clip(const std::string& url, const std::string& content, const std::string& content_type,
                            const LanSender& sender) {
  nlohmann::json body = {
      {"content", content},         {"content_type", content_type},       {"sender_id", sender.id},
      {"sender_name", sender.name}, {"sender_platform", sender.platform}, {"timestamp", lan::unix_millis()}};
  // The replace handler turns invalid UTF-8 into replacement characters instead of letting dump
  // throw.
  std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  Easy e;
  if (!e.h) return std::unexpected(std::string("Failed to create HTTP client: cannot initialise libcurl"));
  e.header("Content-Type: application/json");
  // An empty Expect header stops libcurl from waiting for 100-continue before it sends the body.
  e.header("Expect:");
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, 5000L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, stop_at_body);
  CURLcode rc = curl_easy_perform(e.h);
  // Any response status counts as delivered, even an error status or a reply cut short by
  // stop_at_body; only a failure before any status is reported.
  if (rc != CURLE_OK && e.status() == 0) return std::unexpected("LAN send failed: " + e.cause(rc));
  return ok_null();
}

CommandResult lan_send_file(const std::string& url, const std::string& file_path, const std::string& file_name,
                            const std::string& mime_type, const LanSender& sender) {
  FileBody body;
  auto opened = open_regular_file(file_path);
  if (!opened)
    return std::unexpected("Failed to read file: " +
                           lan::os_error_text(opened.error() == ENODEV ? EINVAL : opened.error()));
  body.fd = *opened;
  // Closes the file on every return below, including after the transfer.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{body.fd};
  struct stat st;
  if (::fstat(body.fd, &st) != 0) return std::unexpected("Failed to read file: " + lan::os_error_text(errno));
  auto size = static_cast<std::uint64_t>(st.st_size);
  body.file_left = size;

  nlohmann::json meta = {{"file_name", file_name},
                         {"mime_type", mime_type},
                         {"sender_id", sender.id},
                         {"sender_name", sender.name},
                         {"sender_platform", sender.platform},
                         {"size", size},
                         {"timestamp", lan::unix_millis()}};
  std::string boundary = random_boundary();
  auto media = lan::parse_media_type(mime_type);
  // The part's type is the caller's only when it parses as a media type and is a valid header
  // value; otherwise it is application/octet-stream.
  std::string part_type = media && lan::valid_header_value(mime_type) ? mime_type : "application/octet-stream";
  body.head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" +
              meta.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\r\n--" + boundary +
              "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + quoted_param(file_name) +
              "\"\r\nContent-Type: " + part_type + "\r\n\r\n";
  body.tail = "\r\n--" + boundary + "--\r\n";

  Easy e;
  if (!e.h) return std::unexpected(std::string("Failed to create HTTP client: cannot initialise libcurl"));
  e.header("Content-Type: multipart/form-data; boundary=" + boundary);
  e.header("Expect:");
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  curl_easy_setopt(e.h, CURLOPT_POST, 1L);
  // Declaring head + file + tail up front makes libcurl expect exactly that many bytes from
  // read_file_body, which is why a shrinking file must abort.
  curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(body.head.size() + size + body.tail.size()));
  curl_easy_setopt(e.h, CURLOPT_READFUNCTION, read_file_body);
  curl_easy_setopt(e.h, CURLOPT_READDATA, &body);
  curl_easy_setopt(e.h, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, 300000L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, stop_at_body);
  CURLcode rc = curl_easy_perform(e.h);
  // Delivery is judged as for clips; after that, read_errno is checked before shrank, and
  // libcurl's own cause comes last.
  if (rc == CURLE_OK || e.status() != 0) return ok_null();
  if (body.read_errno) return std::unexpected("Failed to read file: " + lan::os_error_text(body.read_errno));
  if (body.shrank) return std::unexpected(std::string("Failed to read file: the file shrank while it was sent"));
  return std::unexpected("LAN file send failed: " + e.cause(rc));
}

CommandResult lan_download_file(const std::string& url, const std::string& file_name, std::uint64_t size,
                                const DownloadLimits& limits) {
  Easy e;
  if (!e.h) return std::unexpected(std::string("HTTP client error: cannot initialise libcurl"));
  Download d;
  // d.h lets write_download read the status and length of the reply it is writing.
  d.h = e.h;
  d.offered = size;
  d.reserve = limits.free_reserve;
  d.folder = nb::download_folder();
  curl_easy_setopt(e.h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, 120000L);
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, write_download);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &d);
  CURLcode rc = curl_easy_perform(e.h);
  long code = e.status();
  // A callback abort surfaces as a generic libcurl write error, so the causes the callback
  // recorded are reported first, and a status outside 200–299 comes before all the rest.
  if (d.bad_status || (code != 0 && (code < 200 || code > 299)))
    return std::unexpected("Download returned status: " + http::status_line(d.bad_status ? d.bad_status : code));
  if (d.too_large)
    return std::unexpected("Download is larger than offered: more than " + std::to_string(size) + " bytes");
  if (!d.save_error.empty()) return std::unexpected("Failed to save file: " + d.save_error);
  if (rc != CURLE_OK) {
    // A status arrived, but the body broke off.
    if (code != 0) return std::unexpected("Failed to read response: " + e.cause(rc));
    return std::unexpected("Download failed: " + e.cause(rc));
  }
  // An empty body never calls write_download, so the empty file is created here.
  if (d.fd < 0 && !d.open_target()) return std::unexpected("Failed to save file: " + d.save_error);
  // The finished file may take any name, the partials' own form too: it must not look like one.
  if (!lan::unmark_partial(d.fd)) return std::unexpected("Failed to save file: " + lan::os_error_text(errno));
  // fd is cleared on both paths so the destructor does not close it again; on failure temp is
  // still set, so the partial file is unlinked.
  if (::close(d.fd) != 0) {
    d.fd = -1;
    return std::unexpected("Failed to save file: " + lan::os_error_text(errno));
  }
  d.fd = -1;
  auto path = lan::rename_to_free_name(d.dirfd, d.folder, d.temp, lan::reduce_file_name(file_name));
  if (!path) return std::unexpected("Failed to save file: " + path.error());
  // Clearing temp keeps the destructor from unlinking the finished file.
  d.temp.clear();
  lan::lan_line("Downloaded file: " + file_name + " (" + std::to_string(d.bytes) + " bytes) -> " + path->string());
  return OrderedJson(nb::lossy_utf8(path->string()));
}

}  // namespace nb::commands
