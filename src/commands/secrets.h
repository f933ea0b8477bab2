#pragma once
// The secret-store commands: the page's tokens and keys in the desktop keyring.
#include "common/command.h"

namespace nb::commands {

// The front end's tokens and private keys live in the desktop secret store.
// Async: run in the secret-store lane, one call at a time (a keyring prompt
// may keep a call waiting for the user).
// secret_read resolves with the stored text, or null when the store reports
// the entry absent; a store that cannot answer (locked, missing) is an error.
CommandResult secret_read(const std::string& name);
CommandResult secret_write(const std::string& name, const std::string& value);
CommandResult secret_remove(const std::string& name);

}  // namespace nb::commands
