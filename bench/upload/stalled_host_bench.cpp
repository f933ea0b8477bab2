// A request to a healthy loopback server while 64 REST calls and 16 uploads
// wait on a host that accepts and never answers. Prints, in the same run, the
// median and p95 of the healthy request alone (the reference) and under that
// load, their ratio, and fails when the loaded p95 exceeds 100 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <vector>

#include "commands/sync_helpers.h"
#include "http_sink.h"
#include "shell/http_fetch.h"
#include "test_support.h"

namespace {

constexpr int kSamples = 60;
constexpr int kStalledCalls = 64;
constexpr int kStalledUploads = 16;

struct Stats {
  double median_ms, p95_ms;
};

Stats measure(const std::string& url) {
  std::vector<double> ms;
  for (int i = 0; i < kSamples; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = nb::shell::http_fetch({"GET", url, {}, std::nullopt});
    const auto t1 = std::chrono::steady_clock::now();
    if (!r || r->status != 200) {
      std::fprintf(stderr, "healthy request failed: %s\n", r ? std::to_string(r->status).c_str() : r.error().c_str());
      std::exit(1);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[static_cast<std::size_t>(ms.size() * 0.95)]};
}

}  // namespace

int main() {
  HttpSink healthy("200 OK");
  nb::test::SilentServer silent;
  const std::string url = healthy.url("/api/v1/ping");

  const Stats alone = measure(url);

  std::vector<std::future<nb::shell::FetchResult>> calls;
  for (int i = 0; i < kStalledCalls; ++i) {
    auto p = std::make_shared<std::promise<nb::shell::FetchResult>>();
    calls.push_back(p->get_future());
    nb::shell::http_fetch_async(
        {"GET", silent.url("/auth/me"), {}, std::nullopt},
        [p](nb::shell::FetchResult r) { p->set_value(std::move(r)); }, "stalled-" + std::to_string(i));
  }
  std::vector<std::future<nb::CommandResult>> uploads;
  for (int i = 0; i < kStalledUploads; ++i) {
    auto p = std::make_shared<std::promise<nb::CommandResult>>();
    uploads.push_back(p->get_future());
    nb::commands::upload_file_to_url_async(silent.url("/put"), "ZGF0YQ==", "application/octet-stream",
                                           [p](nb::CommandResult r) { p->set_value(std::move(r)); });
  }

  const Stats loaded = measure(url);
  int still_pending = 0;
  for (auto& c : calls) still_pending += c.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 0 : 1;
  for (auto& u : uploads) still_pending += u.wait_for(std::chrono::seconds(0)) == std::future_status::ready ? 0 : 1;

  std::printf("healthy request alone:         median %.2f ms, p95 %.2f ms\n", alone.median_ms, alone.p95_ms);
  std::printf("with %d stalled calls pending: median %.2f ms, p95 %.2f ms\n", kStalledCalls + kStalledUploads,
              loaded.median_ms, loaded.p95_ms);
  std::printf("ratio: median %.2f, p95 %.2f; still pending at the end: %d of %d\n", loaded.median_ms / alone.median_ms,
              loaded.p95_ms / alone.p95_ms, still_pending, kStalledCalls + kStalledUploads);
  for (int i = 0; i < kStalledCalls; ++i) nb::shell::cancel_fetch("stalled-" + std::to_string(i));
  const bool ok = loaded.p95_ms <= 100.0 && still_pending == kStalledCalls + kStalledUploads;
  std::printf("%s (target: p95 at most 100 ms while all stalled calls are pending)\n", ok ? "PASS" : "FAIL");
  // The stalled uploads end only by their stall limit; do not wait for them.
  std::fflush(stdout);
  std::_Exit(ok ? 0 : 1);
}
