#include "decoder/internal/TextScanner.h"

#include <charconv>

namespace binq {

namespace {

bool isDigitAt(std::string_view text, size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; }

// The length of the number of type T at the front of text, its digits
// starting at digitsAt (after any sign); 0 if there is none, it does not fit
// T, or it has a leading zero, which print never writes. *out is written
// only on success.
template <typename T>
size_t parseNumber(std::string_view text, size_t digitsAt, T* out) {
    if (!isDigitAt(text, digitsAt) || (text[digitsAt] == '0' && isDigitAt(text, digitsAt + 1))) return 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
    return ec == std::errc() ? static_cast<size_t>(end - text.data()) : 0;
}

}  // namespace

bool TextScanner::literal(std::string_view text) {
    if (rest().substr(0, text.size()) != text) return false;
    mPos += text.size();
    return true;
}

bool TextScanner::hex(size_t digits, uint64_t* out) {
    if (digits == 0 || digits > 16 || rest().size() < digits) return false;
    uint64_t value = 0;
    for (const char c : rest().substr(0, digits)) {
        // Lowercase only: the dump never writes uppercase, so one is damage.
        int nibble;
        if (c >= '0' && c <= '9') nibble = c - '0';
        else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
        else return false;
        value = value << 4 | static_cast<uint64_t>(nibble);
    }
    mPos += digits;
    *out = value;
    return true;
}

bool TextScanner::decimal(uint64_t* out) {
    const size_t length = parseNumber(rest(), 0, out);
    mPos += length;
    return length != 0;
}

bool TextScanner::signedDecimal(int32_t* out) {
    const size_t length = parseNumber(rest(), rest().substr(0, 1) == "-" ? 1 : 0, out);
    mPos += length;
    return length != 0;
}

bool TextScanner::until(std::string_view delimiter, std::string_view* out) {
    const size_t at = rest().find(delimiter);
    if (at == std::string_view::npos) return false;
    *out = rest().substr(0, at);
    mPos += at;
    return true;
}

bool TextScanner::take(size_t count, std::string_view* out) {
    if (rest().size() < count) return false;
    *out = rest().substr(0, count);
    mPos += count;
    return true;
}

}  // namespace binq
