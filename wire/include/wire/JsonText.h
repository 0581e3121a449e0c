// JSON string literals, for the transaction trace the driver writes and the
// tool that reads it: one spelling on both sides.
#pragma once

#include <string>
#include <string_view>

namespace binq::wire {

// Appends utf8 to *out as a double-quoted JSON string: `"` and `\` escaped,
// control characters as \n, \r, \t or \u00XX. A byte that is not part of
// valid UTF-8 becomes U+FFFD, so the literal is always valid UTF-8.
void appendJsonString(std::string_view utf8, std::string* out);

}  // namespace binq::wire
