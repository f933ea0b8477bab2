// GET /file serves an offered file; POST /file receives a pushed one. Both stream: the event
// loop never holds a whole file, and disk writes run on the file pool while the next bytes arrive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/contract.h"
#include "common/fs_util.h"
#include "connection.h"
#include "http_util.h"
#include "multipart.h"
#include "received_files.h"
#include "registry.h"

namespace nb::lan {

// ---- GET /file --------------------------------------------------------------------------------

awaitable<bool> handle_file_download(Connection& c) {
  auto id = query_id(c.target_query());
  if (!id) co_return co_await c.send_text(400, "Failed to deserialize query string: " + id.error());
  auto entry = LanFileRegistry::instance().find(*id);
  if (!entry) co_return co_await c.send_json(404, R"({"error":"File not found"})");

  int fd = ::open(entry->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat st;
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) co_return co_await c.send_json(404, R"({"error":"File no longer exists on disk"})");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  auto length = static_cast<std::uint64_t>(st.st_size);

  lan_line("Serving file: " + entry->name + " (" + std::to_string(length) + " bytes) to peer");
  if (!valid_header_value(entry->mime) || !valid_header_value(entry->name))
    co_return co_await c.send_empty(500, Headers());
  Headers headers;
  headers.emplace_back("Content-Type", entry->mime);
  headers.emplace_back("Content-Disposition", "attachment; filename=\"" + entry->name + "\"");
  headers.emplace_back("Content-Length", std::to_string(length));
  headers.emplace_back("X-File-Name", entry->name);
  headers.emplace_back("X-File-Size", std::to_string(entry->size));
  if (!co_await c.send(200, headers, std::string_view())) co_return false;
  co_return co_await c.send_file_body(fd, length);
}

// ---- POST /file -------------------------------------------------------------------------------

namespace {

// One disk write at a time per received file, on the file pool. Owns the descriptor, so a
// write still running when the request is gone never touches a reused descriptor.
struct FileSink {
  int fd = -1;
  std::vector<char> data;
  bool pending = false;
  int err = 0;
  asio::steady_timer wake;
  explicit FileSink(asio::any_io_executor ex) : wake(ex) {}
  ~FileSink() {
    if (fd >= 0) ::close(fd);
  }
};

void submit(const std::shared_ptr<FileSink>& s, asio::thread_pool& pool) {
  s->pending = true;
  auto loop = s->wake.get_executor();
  asio::post(pool, [s, loop] {
    int err = 0;
    std::size_t off = 0;
    while (off < s->data.size()) {
      ssize_t n = ::write(s->fd, s->data.data() + off, s->data.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      off += static_cast<std::size_t>(n);
    }
    asio::post(loop, [s, err] {
      s->pending = false;
      if (err && !s->err) s->err = err;
      s->wake.cancel();
    });
  });
}

awaitable<void> settle(FileSink& s) {
  while (s.pending) {
    s.wake.expires_after(std::chrono::hours(24));
    boost::system::error_code ec;
    co_await s.wake.async_wait(asio::redirect_error(use_awaitable, ec));
  }
}

// A "file" field on its way to disk.
struct Incoming {
  std::shared_ptr<FileSink> sink;  // null when the folder or file could not be made
  std::string name;                // hidden name inside the folder
  std::uint64_t length = 0;
  std::string error;  // why it cannot be saved, for "Save failed: "
};

struct Upload {
  Connection& c;
  ReceivedFolder folder;
  std::optional<std::string> folder_error;
  std::optional<Incoming> current;  // the field being read
  std::optional<Incoming> kept;     // the last complete "file" field
  std::vector<char> staged;         // bytes of current not yet handed to the pool
  std::uint64_t charged = 0;        // this upload's part of the folder's bytes being written

  explicit Upload(Connection& conn) : c(conn) {}
  ~Upload() {
    discard(current);
    discard(kept);
  }

  // Brings this upload's share of what all uploads are writing up to date.
  void recharge() {
    std::uint64_t mine = 0;
    for (const auto* f : {&current, &kept})
      if (*f && (*f)->sink) mine += (*f)->length;
    auto& writing = c.ctx.received.writing;
    writing = writing - std::min(charged, writing) + mine;
    charged = mine;
  }

  void discard(std::optional<Incoming>& f) {
    if (f && f->sink) folder.remove(f->name);
    f.reset();
    recharge();
  }

  // The kept field became a finished file.
  void published() {
    c.ctx.received.finished += kept->length;
    kept.reset();
    recharge();
  }

  void begin_file() {
    Incoming f;
    if (!folder.is_open() && !folder_error) {
      if (auto r = folder.open(); !r) folder_error = r.error();
    }
    if (folder_error) {
      f.error = *folder_error;
    } else if (auto made = folder.create_incoming(); !made) {
      f.error = made.error();
    } else {
      f.sink = std::make_shared<FileSink>(c.socket().get_executor());
      f.sink->fd = made->first;
      f.name = made->second;
      // Counted afresh: files taken or removed since free their room.
      c.ctx.received.finished = folder.bytes_held();
    }
    current = std::move(f);
    staged.clear();
  }

  // Counts bytes of the current field; past the folder's limit the field is dropped.
  void count(std::size_t n) {
    current->length += n;
    if (!current->sink) return;
    recharge();
    const auto& space = c.ctx.received;
    if (space.finished + space.writing <= c.ctx.limits.received_bytes) return;
    // A write still in flight goes to the unlinked file and is freed with it.
    staged.clear();
    folder.remove(current->name);
    current->sink.reset();
    current->error = "the received files folder is full";
    recharge();
  }

  awaitable<void> flush() {
    if (!current || !current->sink || staged.empty()) {
      staged.clear();
      co_return;
    }
    auto& s = *current->sink;
    co_await settle(s);
    if (s.err) {
      staged.clear();
      co_return;
    }
    std::swap(s.data, staged);
    staged.clear();
    submit(current->sink, c.ctx.file_pool);
  }

  // The field ended: it replaces an earlier "file" field.
  awaitable<void> end_file() {
    co_await flush();
    if (current->sink) {
      co_await settle(*current->sink);
      if (current->sink->err) current->error = os_error_text(current->sink->err);
      std::vector<char>().swap(current->sink->data);
    }
    discard(kept);
    kept = std::move(current);
    current.reset();
  }
};

}  // namespace

awaitable<bool> handle_file_upload(Connection& c) {
  auto ct = c.request()[http::field::content_type];
  auto boundary = multipart_boundary(std::string_view(ct.data(), ct.size()));
  if (!boundary) {
    c.close_after_reply();
    co_return co_await c.send_text(400, "Invalid `boundary` for `multipart/form-data` request");
  }

  Upload up(c);
  MultipartReader reader(*boundary);
  std::string name = "file";
  std::optional<nlohmann::json> metadata;
  enum class Field { File, Metadata, Other } field = Field::Other;
  std::string meta_bytes;
  bool meta_overflow = false;
  constexpr std::size_t kMaxMetadata = 16 * kChunk;
  BodyShare meta_share(c.ctx.body_budget);
  // The reader's buffer and the file's bytes on their way to disk are held like other bodies.
  BodyShare buffers(c.ctx.body_budget);
  auto hold_buffers = [&] {
    std::size_t n = reader.buffer_capacity() + up.staged.capacity();
    if (up.current && up.current->sink) n += up.current->sink->data.capacity();
    return buffers.grow_to(n);
  };
  bool busy = false;  // what the body holds did not fit in the memory all bodies share
  bool stream_failed = false;

  for (bool reading = true; reading;) {
    auto ev = reader.next();
    switch (ev.kind) {
      case MultipartReader::Kind::NeedMore: {
        auto room = reader.prepare(kChunk / 4);
        if (!hold_buffers()) {
          busy = true;
          reading = false;
          break;
        }
        BodyRead r = co_await c.read_body(room.data(), room.size());
        if (r.n) reader.commit(r.n);
        if (r.end || r.failed()) {
          stream_failed = r.failed();
          reader.end_of_input();
        }
        break;
      }
      case MultipartReader::Kind::PartBegin: {
        const auto& part = reader.part();
        if (part.name == "file") {
          field = Field::File;
          up.begin_file();
        } else if (part.name == "metadata") {
          field = Field::Metadata;
          meta_bytes.clear();
          meta_overflow = false;
        } else {
          field = Field::Other;
        }
        break;
      }
      case MultipartReader::Kind::Data:
        if (field == Field::File) {
          up.count(ev.data.size());
          if (up.current->sink) up.staged.insert(up.staged.end(), ev.data.begin(), ev.data.end());
          if (!hold_buffers()) {
            busy = true;
            reading = false;
            break;
          }
          if (up.staged.size() >= kChunk) co_await up.flush();
        } else if (field == Field::Metadata && !meta_overflow) {
          if (meta_bytes.size() + ev.data.size() > kMaxMetadata) {
            meta_overflow = true;
          } else if (!meta_share.grow_to(meta_bytes.size() + ev.data.size())) {
            busy = true;
            reading = false;
          } else {
            meta_bytes.append(ev.data);
          }
        }
        break;
      case MultipartReader::Kind::PartEnd:
        if (field == Field::File) {
          co_await up.end_file();
        } else if (field == Field::Metadata && !meta_overflow) {
          std::string text = decode_part_text(meta_bytes, reader.part().content_type);
          metadata = read_metadata_json(text);
          if (metadata && metadata->is_object()) {
            auto it = metadata->find("file_name");
            if (it != metadata->end() && it->is_string()) name = it->get<std::string>();
          }
        }
        field = Field::Other;
        break;
      case MultipartReader::Kind::Done:
      case MultipartReader::Kind::Error: reading = false; break;
    }
  }
  // An unfinished field is dropped; what was complete before the stream broke is used.
  if (up.current) {
    if (up.current->sink) co_await settle(*up.current->sink);
    up.discard(up.current);
  }
  if (stream_failed || reader.error().size() || busy) c.close_after_reply();
  if (busy) co_return co_await c.send_text(503, "Failed to buffer the request body: too many unfinished bodies");

  name = reduce_file_name(name);
  if (!up.kept || up.kept->length == 0) co_return co_await c.send_json(400, R"({"error":"No file data","ok":false})");
  auto save_failed = [&](const std::string& why) -> awaitable<bool> {
    nlohmann::json j = {{"error", "Save failed: " + why}, {"ok", false}};
    co_return co_await c.send_json(500, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  if (!up.kept->error.empty()) co_return co_await save_failed(up.kept->error);
  std::uint64_t size = up.kept->length;
  std::string saved_name = std::to_string(unix_millis()) + "_" + name;
  auto path = up.folder.publish(up.kept->name, saved_name);
  if (!path) co_return co_await save_failed(path.error());
  up.published();  // nothing left to clean up

  lan_line("Received file: " + name + " (" + std::to_string(size) + " bytes)");
  nlohmann::json event = {{"file_name", name},
                          {"metadata", metadata ? std::move(*metadata) : nlohmann::json(nullptr)},
                          {"path", nb::lossy_utf8(path->string())},
                          {"sender_ip", c.peer_ip()},
                          {"size", size}};
  try {
    c.ctx.app.emit(contract::event::lan_file_received, event);
  } catch (...) {}
  nlohmann::json reply = {{"ok", true}, {"size", size}};
  co_return co_await c.send_json(200, reply.dump());
}

}  // namespace nb::lan
