#include "tray.h"

namespace nb::tray {
std::expected<void, std::string> build_tray(AppHandle&, const TrayDeclaration&) { return {}; }
}  // namespace nb::tray
