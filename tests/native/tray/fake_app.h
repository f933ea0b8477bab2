/*
 * Stands in for the application handle in tray tests. Each call the tray makes is appended as one
 * text line to a mutex-guarded log, and take() hands over and clears that log so each check sees
 * only new lines.
 */
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/app_handle.h"

// Records what the tray asks of the shell, one line per call.
class FakeApp : public nb::AppHandle {
 public:
  bool window = true;
  std::function<void(int)> on_exit;  // must not return

  void emit(const std::string& event, const nlohmann::json& payload) override {
    record("emit " + event + " " + payload.dump());
  }
  bool has_main_window() override { return window; }
  void show_main_window() override { record("show"); }
  void focus_main_window() override { record("focus"); }
  [[noreturn]] void exit(int status) override {
    record("exit " + std::to_string(status));
    if (on_exit) on_exit(status);
    // Reached only if on_exit returns or is unset, so exit never returns.
    std::abort();
  }

  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(log_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return log_.size();
  }
  std::string joined() {
    std::lock_guard lock(mutex_);
    std::string s;
    for (auto& l : log_) s += l + "\n";
    return s;
  }

 private:
  void record(std::string line) {
    std::lock_guard lock(mutex_);
    log_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> log_;
};
