#pragma once
// The shell as the rest of the program sees it.
#include <nlohmann/json.hpp>
#include <string>

namespace nb {

// What command bodies, worker threads and tray handlers see of the shell.
// Every method may be called from any thread; the shell marshals to the GTK loop.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends a named event with a JSON payload to every web view.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // The same for a payload the caller is done with: a copied text of megabytes in it is moved
  // on, not copied.
  virtual void emit(const std::string& event, nlohmann::json&& payload) {
    emit(event, static_cast<const nlohmann::json&>(payload));
  }
  // False when no window labelled "main" with a web view exists.
  virtual bool has_main_window() = 0;
  virtual void show_main_window() = 0;
  virtual void focus_main_window() = 0;
  // Ends the process with the given status.
  [[noreturn]] virtual void exit(int status) = 0;
};

}  // namespace nb
