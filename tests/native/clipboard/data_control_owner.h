#pragma once
// A clipboard owner of the tests' own on the compositor WAYLAND_DISPLAY names,
// through data-control: it offers any set of types, each with its own content.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace nbtest {

class DataControlOwner {
 public:
  struct Type {
    std::string name;
    std::optional<std::string> content;  // none: begun when asked for, never finished
  };
  DataControlOwner();
  ~DataControlOwner();
  DataControlOwner(const DataControlOwner&) = delete;
  DataControlOwner& operator=(const DataControlOwner&) = delete;
  bool ok() const;
  // Takes the clipboard with a copy of these types, in this order; true once
  // the compositor has it. The copy is served until a later one replaces it.
  bool copy(const std::vector<Type>& types);
  // Waits until the clipboard, whoever holds it, offers `type`.
  bool wait_until_offered(const std::string& type, std::chrono::milliseconds limit);
  // The contents it was asked to send so far, in order (an unfinished one as "").
  std::vector<std::string> sent() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nbtest
