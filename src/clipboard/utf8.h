#pragma once
// Strict UTF-8 checks and lossy decoding of clipboard bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nb::clipboard {

// Where strict UTF-8 decoding stopped. `error_len` is the length of the bad
// sequence, or empty when the input ends in the middle of a character.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;
  std::string message() const;
};

std::optional<Utf8Error> validate_utf8(std::string_view bytes);

// Each maximal bad sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace nb::clipboard
