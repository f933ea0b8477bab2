#pragma once
// The one table of HTTP reason phrases, for status lines and error texts.
#include <string>

namespace nb::http {

// The standard reason phrase of `status`, or nullptr for a code without one.
const char* reason_phrase(long status);

// "404 Not Found"; a status without a standard phrase gets "<unknown status code>".
std::string status_line(long status);

}  // namespace nb::http
