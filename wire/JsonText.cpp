/*
 * Writes a string as a JSON literal one UTF-8 sequence at a time: sequenceLength checks each
 * sequence, each invalid byte becomes U+FFFD, quote, backslash and control bytes are escaped, and
 * valid sequences are copied unchanged.
 */
#include "wire/JsonText.h"

#include <cstdint>
#include <cstdio>

namespace binq::wire {

namespace {

// The length of the valid UTF-8 sequence at the start of text, 0 if there
// is none: no overlong form, no surrogate, nothing above U+10FFFF.
size_t sequenceLength(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    // 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms, and 0xF5
    // and above would encode past U+10FFFF.
    size_t length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0 || text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i)
        if ((byte(i) & 0xC0) != 0x80) return 0;
    if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
    return length;
}

}  // namespace

void appendJsonString(std::string_view utf8, std::string* out) {
    *out += '"';
    while (!utf8.empty()) {
        const char c = utf8.front();
        const size_t length = sequenceLength(utf8);
        if (length == 0) {
            *out += "\xEF\xBF\xBD";
            utf8.remove_prefix(1);
            continue;
        }
        // Multibyte leads are 0x80 or above, so these tests only match single ASCII bytes.
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += c;
        } else if (c == '\n') {
            *out += "\\n";
        } else if (c == '\r') {
            *out += "\\r";
        } else if (c == '\t') {
            *out += "\\t";
        } else if (static_cast<uint8_t>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            *out += escape;
        } else {
            out->append(utf8.substr(0, length));
        }
        utf8.remove_prefix(length);
    }
    *out += '"';
}

}  // namespace binq::wire
