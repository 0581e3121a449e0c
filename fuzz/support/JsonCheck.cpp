/*
 * Checks UTF-8 and JSON text by hand. sequenceLength decodes one code point and refuses overlong
 * forms, surrogates and values above U+10FFFF; isValidUtf8 runs it over the whole input, and the
 * parser's string rule runs it on every unescaped character. JsonParser is a recursive-descent
 * parser over one read position: each rule consumes its text and returns true, or returns false,
 * after which the position means nothing and the whole document is refused. Nesting is capped so
 * deep input is refused rather than recursed into.
 */
#include "support/JsonCheck.h"

#include <cstdint>

namespace binq::fuzz {

namespace {

// The length of the UTF-8 sequence at the start of bytes, 0 if ill-formed.
size_t sequenceLength(std::string_view bytes) {
    // at(0) needs bytes to be non-empty; isValidUtf8 stops on empty input and string() calls this
    // only while mPos is inside the text.
    const auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const uint8_t lead = at(0);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t code;
    // Leads C0 and C1 are left out because any two-byte sequence they start decodes below 0x80, an
    // overlong form.
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, code = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, code = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, code = lead & 0x07;
    else return 0;
    // Checked before the loop so a sequence cut off by the end of input is refused without reading
    // past it.
    if (bytes.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((at(i) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i) & 0x3F);
    }
    // Indexed by length; for example E0 80 80 decodes to 0, below kSmallest[3] = 0x800, so it is
    // refused as overlong.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : mText(text) {}

    bool document(size_t* elements) {
        skipSpace();
        // Only the top-level value receives elements; nested arrays get nullptr, so the count is
        // always that of the outermost array.
        if (!value(0, elements)) return false;
        skipSpace();
        // Anything left after the value and its trailing white space refuses the document, as with
        // "[] []".
        return mPos == mText.size();
    }

private:
    static constexpr int kMaxDepth = 64;

    bool value(int depth, size_t* elements) {
        // The top-level value is depth 0 and each container adds one, so a value at depth 65 is
        // refused; the test's 100 nested arrays fail here.
        if (depth > kMaxDepth || mPos >= mText.size()) return false;
        switch (mText[mPos]) {
        case '{': return object(depth);
        case '[': return array(depth, elements);
        case '"': return string();
        case 't': return word("true");
        case 'f': return word("false");
        case 'n': return word("null");
        // Anything that does not start a string, container or literal goes to number, which
        // refuses it unless it starts with '-' or a digit.
        default: return number();
        }
    }
    bool object(int depth) {
        ++mPos;
        skipSpace();
        // After the first member the loop demands a key string, so a trailing comma as in {"a":1,}
        // fails when string() meets '}'.
        if (take('}')) return true;
        do {
            skipSpace();
            if (!string()) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!value(depth + 1, nullptr)) return false;
            skipSpace();
        } while (take(','));
        return take('}');
    }
    bool array(int depth, size_t* elements) {
        ++mPos;
        size_t count = 0;
        skipSpace();
        if (!take(']')) {
            do {
                skipSpace();
                if (!value(depth + 1, nullptr)) return false;
                ++count;
                skipSpace();
            } while (take(','));
            if (!take(']')) return false;
        }
        // Counts only what was parsed; an empty array reports 0.
        if (elements) *elements = count;
        return true;
    }
    bool string() {
        if (!take('"')) return false;
        while (mPos < mText.size()) {
            const char c = mText[mPos];
            // Consumes the closing quote, then returns true through the comma operator.
            if (c == '"') return ++mPos, true;
            // Raw control characters must appear escaped, so a literal 0x01 inside quotes is
            // refused.
            if (static_cast<uint8_t>(c) < 0x20) return false;
            if (c == '\\') {
                if (!escape()) return false;
                continue;
            }
            const size_t length = sequenceLength(mText.substr(mPos));
            if (length == 0) return false;
            mPos += length;
        }
        return false;
    }
    bool escape() {
        ++mPos;
        if (mPos >= mText.size()) return false;
        const char c = mText[mPos++];
        if (c != 'u') return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
        for (int i = 0; i < 4; ++i, ++mPos) {
            if (mPos >= mText.size() || !isHex(mText[mPos])) return false;
        }
        return true;
    }
    bool number() {
        take('-');
        // One zero, or digits not starting with one.
        if (!take('0') && !digits()) return false;
        // A fraction needs at least one digit, so "1." is refused.
        if (take('.') && !digits()) return false;
        if (take('e') || take('E')) {
            // The exponent sign is optional, but at least one digit must follow, so "1e" is
            // refused.
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        return true;
    }
    bool digits() {
        const size_t start = mPos;
        while (mPos < mText.size() && isDigit(mText[mPos])) ++mPos;
        return mPos > start;
    }
    bool word(std::string_view w) {
        // substr clamps at the end of the text, so "tru" compares shorter than "true" and is
        // refused.
        if (mText.substr(mPos, w.size()) != w) return false;
        mPos += w.size();
        return true;
    }
    bool take(char c) {
        if (mPos >= mText.size() || mText[mPos] != c) return false;
        ++mPos;
        return true;
    }
    void skipSpace() {
        while (mPos < mText.size() && std::string_view(" \t\n\r").find(mText[mPos]) != std::string_view::npos) ++mPos;
    }

    std::string_view mText;
    size_t mPos = 0;
};

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t length = sequenceLength(bytes);
        if (length == 0) return false;
        bytes.remove_prefix(length);
    }
    return true;
}

bool isWellFormedJson(std::string_view text, size_t* elements) { return JsonParser(text).document(elements); }

}  // namespace binq::fuzz
