// The LAN server on 127.0.0.1:<port>, offering <file> under the id "bench"; events are dropped.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "lan_server/registry.h"
#include "lan_server/server.h"

namespace {
// Drops every event, reports no main window so show and focus have nothing to act on, and exits
// through std::_Exit, which skips destructors and atexit handlers.
struct NullApp : nb::AppHandle {
  void emit(const std::string&, const nlohmann::json&) override {}
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void focus_main_window() override {}
  [[noreturn]] void exit(int status) override { std::_Exit(status); }
};
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT FILE\n", argv[0]);
    return 2;
  }
  // std::filesystem::file_size throws if the path is missing or is not a regular file, before
  // anything is registered.
  auto size = std::filesystem::file_size(argv[2]);
  nb::lan::register_lan_file("bench", argv[2], "big.bin", "application/octet-stream", size);
  NullApp app;
  nb::lan::LanServer server(app, static_cast<std::uint16_t>(std::atoi(argv[1])), "127.0.0.1");
  if (!server.bind()) return 1;
  server.run();
}
