/*
 * Maps each command name the page sends to a body and to where that body runs, then runs it there.
 * table builds the list once and wraps each body so it receives its own command name for argument
 * error messages. command_names reads that list directly, and invoke_handler reads it through a
 * name index built on first use. Main bodies answer before invoke_handler returns, Started bodies
 * do only their first steps and pass the Responder on, and lane bodies go to run_on_worker with
 * copies of their arguments and context.
 */
#include "dispatcher.h"

#include <optional>
#include <unordered_map>
#include <vector>

#include "clipboard_commands.h"
#include "common/contract.h"
#include "common/worker_pool.h"
#include "disk_space.h"
#include "files.h"
#include "lan_client.h"
#include "lan_server/known_peers.h"
#include "lan_server/received_files.h"
#include "lan_server/registry.h"
#include "notification.h"
#include "secrets.h"
#include "sync_helpers.h"

namespace nb::commands {
namespace {

namespace command = contract::command;
namespace key = contract::key;

using Body = std::function<CommandResult(const Json& args, const CommandContext& ctx)>;
// A body that settles by itself later (its work runs on the HTTP loop or
// waits on the GTK loop).
using StartBody = std::function<void(const Json& args, const CommandContext& ctx, Responder respond)>;

// Where a command runs: on the calling (GTK) thread, in a worker lane (the
// clipboard's lane has one thread), or started at once and settled later
// (from the HTTP loop, or the GTK loop for a session-bus call).
enum class Runs { Main, Local, Lan, Secrets, Clipboard, Started };

// Exactly one of body and start is filled, matching runs: add_on fills body and leaves start
// empty, add_started does the reverse, and invoke_handler reads only the member its case needs.
struct Entry {
  Runs runs;
  Body body;        // Main and the lanes
  StartBody start;  // Started
};

// Unwraps a decoded argument or returns its error from the enclosing body.
#define ARG_STR(var, key)                                \
  auto var##_r = arg_string(args, key, name);            \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const std::string& var = *var##_r

// Same shape as ARG_STR for a whole-number argument; both need `args` and `name` in scope and
// return from the enclosing lambda, which is why those lambdas spell out `-> CommandResult`.
#define ARG_U64(var, key)                                \
  auto var##_r = arg_u64(args, key, name);               \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  const std::uint64_t var = *var##_r

// Decodes text arguments in order; the first failure settles the call.
std::optional<std::vector<std::string>> text_args(const std::string& name, const Json& args,
                                                  std::initializer_list<const char*> keys, Responder& respond) {
  std::vector<std::string> values;
  for (const char* key : keys) {
    auto v = arg_string(args, key, name);
    if (!v) {
      // respond is taken by reference and called only here, so on success the caller still holds
      // it and can move it into the started call; on failure the caller gets nullopt and starts
      // nothing.
      respond(std::unexpected(v.error()));
      return std::nullopt;
    }
    values.push_back(std::move(*v));
  }
  // Values come back in the order of keys, so callers index them by position, e.g. {title, body}
  // gives the title at [0] and the body at [1].
  return values;
}

// Built once, on the first call, and never changed afterwards; invoke_handler's index keeps raw
// pointers into this vector, which stay valid because nothing is added after construction.
const std::vector<std::pair<std::string, Entry>>& table() {
  static const std::vector<std::pair<std::string, Entry>> t = [] {
    std::vector<std::pair<std::string, Entry>> v;
    auto add_on = [&v](std::string name, Runs runs,
                       std::function<CommandResult(const std::string&, const Json&, const CommandContext&)> f) {
      // The wrapper captures name by value, so every call hands the body the registered name that
      // the ARG_ macros put into their error messages.
      v.push_back({name, Entry{runs, [name, f](const Json& a, const CommandContext& c) { return f(name, a, c); }, {}}});
    };
    auto add = [&add_on](std::string name, bool async,
                         std::function<CommandResult(const std::string&, const Json&, const CommandContext&)> f) {
      // async true sends the body to the Local worker lane; false runs it on the calling thread.
      add_on(std::move(name), async ? Runs::Local : Runs::Main, std::move(f));
    };
    auto add_started = [&v](std::string name,
                            std::function<void(const std::string&, const Json&, const CommandContext&, Responder)> f) {
      // The body slot stays empty here; invoke_handler never calls it for Runs::Started.
      v.push_back({name, Entry{Runs::Started, {}, [name, f](const Json& a, const CommandContext& c, Responder r) {
                                 f(name, a, c, std::move(r));
                               }}});
    };
    // The clipboard tool runs answer from their own thread (a selection owner
    // may be the GTK thread itself).
    add_on(command::get_clipboard, Runs::Clipboard,
           [](const std::string&, const Json&, const CommandContext& c) { return get_clipboard(*c.state); });
    // These clipboard bodies dereference c.state, so the context must carry a state.
    add_on(command::set_clipboard, Runs::Clipboard,
           [](const std::string& name, const Json& args, const CommandContext& c) -> CommandResult {
             ARG_STR(content, key::content);
             return set_clipboard(*c.state, content);
           });
    // Listening is switched on and off on the calling thread, unlike the clipboard reads and
    // writes that go to the Clipboard lane.
    add(command::start_listening, false,
        [](const std::string&, const Json&, const CommandContext& c) { return start_listening(*c.state); });
    add(command::stop_listening, false,
        [](const std::string&, const Json&, const CommandContext& c) { return stop_listening(*c.state); });
    add_on(command::read_clipboard_content, Runs::Clipboard,
           [](const std::string&, const Json&, const CommandContext& c) { return read_clipboard_content(*c.state); });
    // Both arguments are decoded before any work, so a missing filename fails the call without
    // writing a file.
    add(command::save_file, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          ARG_STR(data, key::data_base64);
          ARG_STR(filename, key::filename);
          return save_file(data, filename);
        });
    add(command::read_file_base64, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          ARG_STR(path, key::path);
          return read_file_base64(path);
        });
    add(command::get_device_label, false,
        [](const std::string&, const Json&, const CommandContext&) { return get_device_label(); });
    // Settles from the GTK loop once the file manager has answered.
    add_started(command::reveal_in_file_manager,
                [](const std::string& name, const Json& args, const CommandContext&, Responder respond) {
                  // On a decoding error text_args has already answered, so nothing is started.
                  auto a = text_args(name, args, {key::path}, respond);
                  if (a) reveal_in_file_manager_async((*a)[0], std::move(respond));
                });
    add(command::get_file_size, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          ARG_STR(path, key::path);
          return get_file_size(path);
        });
    add(command::get_device_fingerprint, false,
        [](const std::string&, const Json&, const CommandContext&) { return get_device_fingerprint(); });
    // Settles from the GTK loop: the first call asks the notification server over the bus.
    add_started(command::send_notification,
                [](const std::string& name, const Json& args, const CommandContext&, Responder respond) {
                  auto a = text_args(name, args, {key::title, key::body}, respond);
                  if (a) send_notification_async((*a)[0], (*a)[1], std::move(respond));
                });
    add_started(command::upload_file_to_url,
                [](const std::string& name, const Json& args, const CommandContext&, Responder respond) {
                  auto a = text_args(name, args, {key::url, key::data_base64, key::content_type}, respond);
                  if (a) upload_file_to_url_async((*a)[0], (*a)[1], (*a)[2], std::move(respond));
                });
    add_started(command::upload_file_from_path,
                [](const std::string& name, const Json& args, const CommandContext& c, Responder respond) {
                  auto a = text_args(name, args, {key::item_id, key::path, key::url, key::content_type}, respond);
                  // Needs a non-null c.app; the keys are decoded in the listed order, so (*a)[0]
                  // is the item id and (*a)[3] the content type.
                  if (a) upload_file_from_path_async(*c.app, (*a)[0], (*a)[1], (*a)[2], (*a)[3], std::move(respond));
                });
    add(command::register_lan_file, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          ARG_STR(id, key::id);
          ARG_STR(path, key::path);
          ARG_STR(fname, key::name);
          ARG_STR(mime, key::mime);
          // size is decoded last; any earlier failing argument has already returned its error.
          ARG_U64(size, key::size);
          return lan::register_lan_file(id, path, fname, mime, size);
        });
    // A pushed file the front end did not take; only inside the received files folder.
    add(command::remove_received_file, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          ARG_STR(path, key::path);
          return lan::remove_received_file(path);
        });
    add_on(command::lan_send_clip, Runs::Lan,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             ARG_STR(url, key::url);
             ARG_STR(content, key::content);
             ARG_STR(content_type, key::content_type);
             ARG_STR(sender_id, key::sender_id);
             ARG_STR(sender_name, key::sender_name);
             ARG_STR(sender_platform, key::sender_platform);
             // The braces build the sender from id, name and platform, in that order.
             return lan_send_clip(url, content, content_type, {sender_id, sender_name, sender_platform});
           });
    add_on(command::lan_send_file, Runs::Lan,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             ARG_STR(url, key::url);
             ARG_STR(file_path, key::file_path);
             ARG_STR(file_name, key::file_name);
             ARG_STR(mime_type, key::mime_type);
             ARG_STR(sender_id, key::sender_id);
             ARG_STR(sender_name, key::sender_name);
             ARG_STR(sender_platform, key::sender_platform);
             return lan_send_file(url, file_path, file_name, mime_type, {sender_id, sender_name, sender_platform});
           });
    add_on(command::lan_download_file, Runs::Lan,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             ARG_STR(url, key::url);
             ARG_STR(file_name, key::file_name);
             ARG_U64(size, key::size);
             // size becomes the offered bound that write_download holds the received bytes to.
             return lan_download_file(url, file_name, size);
           });
    // The addresses of the account's devices on the LAN, whose connections the server keeps longest.
    add(command::set_lan_peers, false,
        [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
          auto addresses = arg_string_list(args, key::addresses, name);
          // On a decoding error set_lan_peers is not reached, so the peer list stays as it was.
          if (!addresses) return std::unexpected(addresses.error());
          return lan::set_lan_peers(*addresses);
        });
    add(command::get_local_ip, false,
        [](const std::string&, const Json&, const CommandContext&) { return get_local_ip(); });
    // Off the GTK thread: a stalled file system (a network HOME) would hold the window.
    add(command::data_folder_free_bytes, true, [](const std::string&, const Json&, const CommandContext& c) {
      // A missing state gives an empty path, which free_bytes rejects with "no data folder".
      return data_folder_free_bytes(c.state ? c.state->web_data_folder : std::filesystem::path());
    });
    // Secret store for the front end's tokens and private keys.
    add_on(command::secret_read, Runs::Secrets,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             // The secret's key arrives under key::name, so the local is called secret: naming it
             // name would clash with the command-name parameter the macros use.
             ARG_STR(secret, key::name);
             return secret_read(secret);
           });
    add_on(command::secret_write, Runs::Secrets,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             ARG_STR(secret, key::name);
             ARG_STR(value, key::value);
             return secret_write(secret, value);
           });
    add_on(command::secret_remove, Runs::Secrets,
           [](const std::string& name, const Json& args, const CommandContext&) -> CommandResult {
             ARG_STR(secret, key::name);
             return secret_remove(secret);
           });
    return v;
  }();
  return t;
}

}  // namespace

const std::vector<std::string>& command_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (auto& [name, _] : table()) n.push_back(name);
    return n;
  }();
  return names;
}

bool invoke_handler(const std::string& name, const Json& args, Responder respond, const CommandContext& ctx) {
  // Built once from table(); emplace keeps the first entry for a repeated name, and each lookup is
  // one hash find instead of a scan of the vector.
  static const std::unordered_map<std::string, const Entry*> index = [] {
    std::unordered_map<std::string, const Entry*> m;
    for (auto& [n, e] : table()) m.emplace(n, &e);
    return m;
  }();
  auto it = index.find(name);
  // An unknown name returns before respond is touched, so the caller still owns the answer.
  if (it == index.end()) return false;
  const Entry* entry = it->second;
  switch (entry->runs) {
    // The body runs and answers here on the calling thread, before invoke_handler returns true.
    case Runs::Main: respond(entry->body(args, ctx)); return true;
    case Runs::Started:
      // Only the quick first steps run here; the body settles from its loop.
      entry->start(args, ctx, std::move(respond));
      return true;
    case Runs::Local:
    case Runs::Lan:
    case Runs::Secrets:
    case Runs::Clipboard: break;
  }
  // Runs::Local is the only case left for the final branch.
  const Lane lane = entry->runs == Runs::Secrets     ? Lane::Secrets
                    : entry->runs == Runs::Lan       ? Lane::Lan
                    : entry->runs == Runs::Clipboard ? Lane::Clipboard
                                                     : Lane::Local;
  // args, ctx and the moved responder are captured by value so they outlive this call; entry
  // points into the static table, which lives as long as the program.
  run_on_worker(lane, [entry, args, respond = std::move(respond), ctx]() { respond(entry->body(args, ctx)); });
  return true;
}

}  // namespace nb::commands
