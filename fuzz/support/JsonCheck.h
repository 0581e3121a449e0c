// A strict checker of JSON text (RFC 8259) and of UTF-8, for fuzz targets
// that must show their output is well formed, not only that it was written.
#pragma once

#include <cstddef>
#include <string_view>

namespace binq::fuzz {

// Whether bytes are well-formed UTF-8: no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF.
bool isValidUtf8(std::string_view bytes);

// Whether text is one JSON value with optional white space around it. When
// that value is an array and elements is not null, *elements is its length.
bool isWellFormedJson(std::string_view text, size_t* elements = nullptr);

}  // namespace binq::fuzz
