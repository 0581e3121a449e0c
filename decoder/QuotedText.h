// Renders a UTF-16 string as a double-quoted, single-line UTF-8 literal that
// is also a valid JSON string, so plain and JSON output escape alike.
#pragma once

#include <string>

namespace binq {

// Appends text in double quotes to *out. Characters go out as UTF-8 (a
// surrogate pair as the one character it encodes) except: `"` and `\` are
// preceded by `\`; line feed, carriage return and tab become `\n`, `\r`,
// `\t`; any other control character (U+0000-U+001F, U+007F-U+009F) and a
// surrogate that is not part of a pair become `\uXXXX` with four lowercase
// hex digits, so the output never holds a control byte or invalid UTF-8.
void appendQuoted(const std::u16string& text, std::string* out);

}  // namespace binq
