/*
 * Converts between UTF-8 and UTF-16 without failing. Ill-formed input becomes U+FFFD instead of an
 * error: one replacement for each maximal ill-formed UTF-8 prefix, and one for each lone
 * surrogate.
 */
#include "platform/Unicode.h"

#include <cstdint>

namespace binq {

namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Returns the number of bytes of a well-formed sequence starting at s[i] and
// stores its code point, or returns the length of the maximal ill-formed
// prefix (at least 1) and stores kReplacement.
size_t decodeOne(std::string_view s, size_t i, char32_t* out) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    const uint8_t b0 = byte(i);
    if (b0 < 0x80) {
        *out = b0;
        return 1;
    }
    size_t need;
    char32_t cp;
    // Only the second byte has a narrowed range; later continuation bytes always take 0x80 to
    // 0xBF.
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // Lead bytes 0xC0 and 0xC1 fall to the else branch, because they could only start overlong
    // two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
        *out = kReplacement;
        return 1;
    }
    size_t k = 1;
    for (; k <= need; ++k) {
        // Input that ends mid-sequence counts as ill-formed, covering the bytes seen so far.
        if (i + k >= s.size()) break;
        const uint8_t b = byte(i + k);
        const uint8_t min = (k == 1) ? lo : 0x80;
        const uint8_t max = (k == 1) ? hi : 0xBF;
        if (b < min || b > max) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    // k bytes, the lead and the valid continuations, are consumed. For E0 80, 0x80 is below 0xA0,
    // so one byte is consumed, and the 0x80 then yields a second replacement on its own.
    if (k <= need) {
        *out = kReplacement;
        return k;
    }
    *out = cp;
    return need + 1;
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view utf8) {
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 has bytes, so the reserve is never exceeded.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        i += decodeOne(utf8, i, &cp);
        // Code points above the BMP become a surrogate pair. For example, U+1F600 leaves 0xF600,
        // which gives D83D followed by DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    // Only a lower bound: characters outside ASCII grow the string past it.
    out.reserve(utf16.size());
    for (size_t i = 0; i < utf16.size(); ++i) {
        char32_t cp = utf16[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
            utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace binq
