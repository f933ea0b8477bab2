// A LAN server in a process of its own, for what a test process cannot survive or repeat:
//   serve SOFT_LIMIT [OFFER_PATH [KNOWN_IP...]]
//                      the server on 127.0.0.1 under that soft open-file limit (0: as given),
//                      beside a GLib loop that keeps making wake-ups as the program's own
//                      threads do, offering OFFER_PATH under the id "offer" and knowing the
//                      addresses as the account's devices; prints the port, then serves until killed
//   download URL NAME  lan_download_file, to be killed midway
#include <glib.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "commands/lan_client.h"
#include "lan_server/known_peers.h"
#include "lan_server/registry.h"
#include "lan_server/server.h"

namespace {

class QuietApp : public nb::AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
  bool has_main_window() override { return false; }
  void show_main_window() override {}
  void focus_main_window() override {}
  [[noreturn]] void exit(int status) override { std::_Exit(status); }
};

int serve(unsigned long soft) {
  if (soft > 0) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = soft;
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return 2;
  }
  static QuietApp app;
  static nb::lan::LanServer server(app, 0, "127.0.0.1");
  if (!server.bind()) return 3;
  std::printf("%u\n", server.port());
  std::fflush(stdout);
  std::thread([] { server.run(); }).detach();
  // GLib aborts the process when it cannot make a wake-up: a new main context makes one.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      20,
      [](gpointer) -> gboolean {
        GMainContext* c = g_main_context_new();
        g_main_context_unref(c);
        return G_SOURCE_CONTINUE;
      },
      nullptr);
  g_main_loop_run(loop);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve" && argc >= 3) {
    if (argc >= 4) nb::lan::register_lan_file("offer", argv[3], "offer.bin", "application/octet-stream", 0);
    if (argc >= 5) nb::lan::KnownPeers::instance().set(std::vector<std::string>(argv + 4, argv + argc));
    return serve(std::strtoul(argv[2], nullptr, 10));
  }
  if (mode == "download" && argc == 4) {
    auto r = nb::commands::lan_download_file(argv[2], argv[3], std::uint64_t(1) << 40);
    std::printf("%s\n", r ? "OK" : r.error().c_str());
    return 0;
  }
  return 64;
}
