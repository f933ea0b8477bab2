#pragma once
#include "common/command.h"

namespace nb::lan {

// Main thread: offers a file to peers under an id.
CommandResult register_lan_file(const std::string& id, const std::string& path, const std::string& name,
                                const std::string& mime, std::uint64_t size);

}  // namespace nb::lan
