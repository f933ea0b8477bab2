#include "startup.h"

namespace nb::startup {
EnvOps process_env() { return {}; }
void apply_gpu_workarounds(EnvOps&, const std::filesystem::path&) {}
void remove_foreign_variables(EnvOps&) {}
void fix_library_path(EnvOps&) {}
DisplayServer detect_display_server(EnvOps&) { return DisplayServer::Unknown; }
}  // namespace nb::startup
