/*
 * Keeps one spdlog logger per target name, all writing to one shared stderr sink, with levels
 * taken from a filter spec. One mutex guards the globals. get() creates loggers lazily.
 * init_from_env() re-reads the spec, replaces the sink and re-applies levels to every logger
 * already made, so loggers made before it still follow the environment.
 */
#include "logging.h"

#include <cstdlib>
#include <mutex>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <sstream>
#include <unordered_map>

#include "common/text.h"

namespace nb::log {
namespace {

std::mutex g_mutex;
std::string g_spec;  // empty: errors only
spdlog::sink_ptr g_sink;
std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> g_loggers;

bool parse_level(std::string_view name, spdlog::level::level_enum& out) {
  std::string s = text::ascii_lower(name);
  if (s == "trace") out = spdlog::level::trace;
  else if (s == "debug") out = spdlog::level::debug;
  else if (s == "info") out = spdlog::level::info;
  else if (s == "warn") out = spdlog::level::warn;
  else if (s == "error") out = spdlog::level::err;
  else if (s == "off") out = spdlog::level::off;
  else return false;
  return true;
}

spdlog::sink_ptr sink_locked() {
  // A logger requested before init_from_env gets this sink with automatic colour; init_from_env
  // later replaces it.
  if (!g_sink) {
    auto s = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(spdlog::color_mode::automatic);
    g_sink = s;
  }
  return g_sink;
}

}  // namespace

// A directive names a module and everything below it ("a::b" covers "a::b::c", not "a::bc").
static bool covers(const std::string& name, const std::string& target) {
  // For name "a::b", target "a::b::c" matches because the two bytes after the prefix are "::",
  // while "a::bc" fails there.
  return target == name || (target.starts_with(name) && target.compare(name.size(), 2, "::") == 0);
}

spdlog::level::level_enum level_for(const std::string& spec, const std::string& target) {
  spdlog::level::level_enum result = spdlog::level::err;
  std::size_t best = 0;  // length of the most specific matching target name so far
  std::stringstream ss(spec);
  std::string item;
  while (std::getline(ss, item, ',')) {
    while (!item.empty() && item.front() == ' ') item.erase(item.begin());
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (item.empty()) continue;
    auto eq = item.find('=');
    spdlog::level::level_enum lv;
    if (eq == std::string::npos) {
      if (parse_level(item, lv)) {
        // A bare level is only a default: once a named item has matched (best > 0), it no longer
        // changes the result, whatever the order.
        if (best == 0) result = lv;
      } else if (covers(item, target) && item.size() >= best) {
        // A bare target name enables everything for it.
        best = item.size();
        result = spdlog::level::trace;
      }
      continue;
    }
    std::string name = item.substr(0, eq);
    // An item with an unknown level is ignored entirely.
    if (!parse_level(item.substr(eq + 1), lv)) continue;
    if (name.empty()) {
      if (best == 0) result = lv;
      continue;
    }
    // The longest matching name wins, and on equal length the later item wins. Spec
    // "nembrook_desktop_linux::clipboard=debug,warn" gives the x11 target debug through a
    // 33-character match, and the tray target warn as the default.
    if (covers(name, target) && name.size() >= best) {
      best = name.size();
      result = lv;
    }
  }
  return result;
}

void init_from_env() {
  std::lock_guard lock(g_mutex);
  const char* spec = std::getenv("NEMBROOK_LOG");
  g_spec = spec ? spec : "";
  const char* style = std::getenv("NEMBROOK_LOG_STYLE");
  auto mode = spdlog::color_mode::automatic;
  if (style) {
    std::string s = style;
    if (s == "always") mode = spdlog::color_mode::always;
    else if (s == "never") mode = spdlog::color_mode::never;
  }
  g_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
  // The stamp says "Z", so it must be written in UTC.
  g_sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n] %v",
                                                                    spdlog::pattern_time_type::utc));
  // Loggers made earlier get the new sink and a recomputed level, since they were created against
  // the old spec.
  for (auto& [name, logger] : g_loggers) {
    logger->sinks() = {g_sink};
    logger->set_level(level_for(g_spec, name));
  }
}

std::shared_ptr<spdlog::logger> get(const char* target) {
  std::lock_guard lock(g_mutex);
  auto it = g_loggers.find(target);
  if (it != g_loggers.end()) return it->second;
  // The logger is created and stored under the lock, so two threads asking for one target get the
  // same instance.
  auto logger = std::make_shared<spdlog::logger>(target, sink_locked());
  logger->set_level(level_for(g_spec, target));
  g_loggers.emplace(target, logger);
  return logger;
}

}  // namespace nb::log
