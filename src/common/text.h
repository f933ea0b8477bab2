#pragma once
// Small text helpers shared by every module: trimming, case, UTF-8 checks,
// operating-system error texts and HTTP field values.
#include <string>
#include <string_view>

namespace nb::text {

// The blanks of the C locale's isspace: " \t\n\v\f\r".
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `s` without the characters of `chars` at either end.
std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace);

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without Unicode white space at either end. Meant for UTF-8; other bytes
// are left in place.
std::string_view trim_unicode(std::string_view s);

// A-Z lowered, every other byte as it is.
std::string ascii_lower(std::string_view s);

bool valid_utf8(std::string_view s);

// The system's message for an errno value and its number, e.g.
// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// A method or header name: one or more of A-Z, a-z, 0-9 and !#$%&'*+-.^_`|~.
bool is_token(std::string_view s);

// Visible ASCII, blanks, tabs and bytes from 0x80 up; no other control
// characters, so the value cannot end its header line early.
bool valid_header_value(std::string_view v);

// Whether `v` holds a CR, LF or NUL: the bytes that would end a header line
// early. The page's own requests may carry any other byte, as its fetch allows.
bool breaks_header_line(std::string_view v);

}  // namespace nb::text
