#pragma once
// Events for a page that is not there to take them: loading at start, or reloading after its
// web process ended. They wait in order until its bridge says it is up.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "init_script.h"

namespace nb::shell {

// One event on its way to a page: a dispatch script, or a large text's call (see LargeText).
struct PageEvent {
  std::string event;
  std::string script;
  std::optional<LargeText> large;

  // What holding it costs, about: its script, or its text and the rest of its payload.
  std::size_t bytes() const;
};

// Bounded by count and bytes. Past either, the oldest are let go (the caller says how many):
// the changes nearest the page's return are the ones the user is still looking at. The newest
// is always kept, whatever its size; the clipboard's reader bounds a text already.
class HeldEvents {
 public:
  static constexpr std::size_t kMaxEvents = 128;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;

  explicit HeldEvents(std::size_t max_events = kMaxEvents, std::size_t max_bytes = kMaxBytes)
      : max_events_(max_events), max_bytes_(max_bytes) {}

  // Holds `e` after the others; returns how many of the oldest were let go for it.
  std::size_t hold(PageEvent e);
  // Everything held, oldest first; nothing is held after.
  std::deque<PageEvent> take();
  std::size_t size() const { return events_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::size_t max_events_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::deque<PageEvent> events_;
};

}  // namespace nb::shell
