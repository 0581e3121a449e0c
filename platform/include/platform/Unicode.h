// Conversions between UTF-8 byte strings and UTF-16 code units.
// Both directions are total: malformed input never fails, it is repaired.
#pragma once

#include <string>
#include <string_view>

namespace binq {

// Each maximal ill-formed subsequence (a stray continuation byte, a truncated
// or overlong sequence, an encoded surrogate, a value above U+10FFFF) becomes
// one U+FFFD. Code points above U+FFFF become surrogate pairs.
std::u16string utf8ToUtf16(std::string_view utf8);

// Lone surrogates become U+FFFD; pairs become one four-byte sequence.
std::string utf16ToUtf8(std::u16string_view utf16);

}  // namespace binq
