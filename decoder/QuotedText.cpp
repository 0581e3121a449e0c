/*
 * Quotes UTF-16 text one code unit at a time. Each valid surrogate pair is joined into one code
 * point, and that code point is then either escaped or encoded as UTF-8. The escaping decision
 * comes first, so appendUtf8 only ever receives characters that may appear literally.
 */
#include "decoder/QuotedText.h"

#include <cstdint>
#include <cstdio>

namespace binq {

namespace {

bool isHighSurrogate(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Picks the UTF-8 length by range; for example, U+00E9 becomes 0xC3 0xA9. Input never exceeds
// 0x10FFFF, the largest value a surrogate pair yields, so four bytes are enough.
void appendUtf8(uint32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | c >> 6));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | c >> 12));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | c >> 18));
        out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

void appendCharacter(uint32_t c, std::string* out) {
    switch (c) {
    case '"': *out += "\\\""; return;
    case '\\': *out += "\\\\"; return;
    case '\n': *out += "\\n"; return;
    case '\r': *out += "\\r"; return;
    case '\t': *out += "\\t"; return;
    default: break;
    }
    // Lone surrogates also land in this branch. Every escaped value is at most 0xDFFF, so four hex
    // digits and the 16-byte buffer are always enough.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF)) {
        char escape[16];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
        *out += escape;
        return;
    }
    appendUtf8(c, out);
}

}  // namespace

void appendQuoted(const std::u16string& text, std::string* out) {
    out->push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const uint32_t unit = text[i];
        if (isHighSurrogate(unit) && i + 1 < text.size() && isLowSurrogate(text[i + 1])) {
            // For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and the
            // low unit is then skipped.
            appendCharacter(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00u), out);
            ++i;
        } else {
            appendCharacter(unit, out);  // a lone surrogate is escaped there
        }
    }
    out->push_back('"');
}

}  // namespace binq
