#pragma once
// Desktop notifications through notify-send, the body as the server can show it.
#include <chrono>
#include <optional>
#include <string>

#include "common/command.h"

namespace nb::commands {

// Starts notify-send and settles `done` once it has started (or could not).
// Each call finds the server that owns the notification name; one it has not
// asked yet (a server started later, or restarted) is asked whether it reads
// bodies as markup, and its answer is kept while it owns the name. Without an
// answer the body goes out escaped and nothing is kept. Settles from the calling
// thread's main context and never waits on the bus there.
void send_notification_async(const std::string& title, const std::string& body, Responder done);

namespace detail {

// How long the server may take to list its capabilities; no answer in time
// counts as a server that reads markup, so text is never taken for markup.
inline constexpr std::chrono::milliseconds kCapabilitiesTimeout{3000};
// Calls held while the server is looked up; beyond that they go out escaped.
inline constexpr std::size_t kNotificationsHeld = 64;

// Tests only: forget the kept answer and ask servers (nullopt), or take this answer
// without asking.
void set_body_markup_for_tests(std::optional<bool> markup);

}  // namespace detail
}  // namespace nb::commands
