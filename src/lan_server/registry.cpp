#include "registry.h"

namespace nb::lan {
CommandResult register_lan_file(const std::string&, const std::string&, const std::string&, const std::string&,
                                std::uint64_t) {
  return std::unexpected(std::string("Not yet available"));
}
}  // namespace nb::lan
