#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/app_state.h"

namespace nb::startup {

// Environment access, so the start-up rules can be tested with a fake environment.
struct EnvOps {
  std::function<std::optional<std::string>(const std::string&)> get;  // nullopt: not present
  std::function<void(const std::string&, const std::string&)> set;
  std::function<void(const std::string&)> unset;
};
EnvOps process_env();

void apply_gpu_workarounds(EnvOps& env, const std::filesystem::path& drm_dir = "/sys/class/drm");
void remove_foreign_variables(EnvOps& env);
void fix_library_path(EnvOps& env);
DisplayServer detect_display_server(EnvOps& env);

}  // namespace nb::startup
