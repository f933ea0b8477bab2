#pragma once
// The root certificates built into the program.
#include <string_view>

namespace nb {

// The PEM root certificates built into the program at build time. Every TLS
// client of the program trusts these, not the machine's store.
std::string_view builtin_ca_bundle();

}  // namespace nb
