/*
 * Reads one JSON value from a string by recursive descent: a Reader walks the text with one
 * cursor, each kind of value having a method that consumes it and fills a JsonValue. Every method
 * returns false on a fault and only the first fault's message is kept, so error() reports it with
 * the cursor's column counted from 1. Objects keep members in order, duplicates included, strings
 * are unescaped to UTF-8, and numbers keep their text beside the parsed double.
 */
#include "tracetool/JsonReader.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "tracetool/TraceTexts.h"

namespace binq::trace {

namespace {

// Deep enough for any trace line; a bound so no input can exhaust the stack.
constexpr int kMaxDepth = 32;

class Reader {
public:
    explicit Reader(std::string_view text) : mText(text) {}

    bool document(JsonValue* out) {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return mAt == mText.size() || fail(texts::kJsonTrailing);
    }
    // The column is one past where the cursor stopped: in {"time":"\q"} the fault is found after q
    // at offset 10 is consumed, so the column is 12.
    std::string error() const { return mError + texts::kJsonAtColumn + std::to_string(mAt + 1); }

private:
    // Keeps only the first message, so a caller failing after a deeper call has failed cannot
    // replace it.
    bool fail(const char* what) {
        if (mError.empty()) mError = what;
        return false;
    }
    bool more() const { return mAt < mText.size(); }
    // At the end peek gives '\0', which matches no expected character, so callers test more() to
    // tell the end of the text from a wrong character.
    char peek() const { return more() ? mText[mAt] : '\0'; }
    void skipSpace() {
        while (more() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++mAt;
    }
    // substr stops at the end of the text, so a cut-short word simply fails to match.
    bool literal(std::string_view word) {
        if (mText.substr(mAt, word.size()) != word) return fail(texts::kJsonBadValue);
        mAt += word.size();
        return true;
    }

    bool value(JsonValue* out, int depth) {
        // The top value has depth 0 and each nested array or object adds 1, so a value more than
        // 32 levels down is refused.
        if (depth > kMaxDepth) return fail(texts::kJsonTooDeep);
        if (!more()) return fail(texts::kJsonEnded);
        switch (peek()) {
        case '{': return object(out, depth);
        case '[': return array(out, depth);
        case '"': out->kind = JsonValue::Kind::kString; return string(&out->text);
        case 'n': out->kind = JsonValue::Kind::kNull; return literal("null");
        case 't': out->kind = JsonValue::Kind::kBool; out->boolean = true; return literal("true");
        case 'f': out->kind = JsonValue::Kind::kBool; return literal("false");
        // Anything else, including a character no value starts with, goes to number, which reports
        // it as a bad value.
        default: return number(out);
        }
    }

    // Members are appended with no check for repeated names, and a comma before '}' fails as a bad
    // key.
    bool object(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::kObject;
        ++mAt;
        skipSpace();
        if (peek() == '}') return ++mAt, true;
        for (;;) {
            skipSpace();
            std::pair<std::string, JsonValue> member;
            if (peek() != '"') return fail(more() ? texts::kJsonBadKey : texts::kJsonEnded);
            if (!string(&member.first)) return false;
            skipSpace();
            if (peek() != ':') return fail(more() ? texts::kJsonNoColon : texts::kJsonEnded);
            ++mAt;
            skipSpace();
            if (!value(&member.second, depth + 1)) return false;
            out->members.push_back(std::move(member));
            skipSpace();
            if (peek() == '}') return ++mAt, true;
            if (peek() != ',') return fail(more() ? texts::kJsonNoComma : texts::kJsonEnded);
            ++mAt;
        }
    }

    bool array(JsonValue* out, int depth) {
        out->kind = JsonValue::Kind::kArray;
        ++mAt;
        skipSpace();
        if (peek() == ']') return ++mAt, true;
        for (;;) {
            skipSpace();
            JsonValue element;
            if (!value(&element, depth + 1)) return false;
            out->elements.push_back(std::move(element));
            skipSpace();
            if (peek() == ']') return ++mAt, true;
            if (peek() != ',') return fail(more() ? texts::kJsonNoComma : texts::kJsonEnded);
            ++mAt;
        }
    }

    // An optional minus only, then 0 or digits, then an optional fraction and exponent each
    // needing a digit; in 01 only the 0 is read, leaving 1 for the caller to reject.
    bool number(JsonValue* out) {
        const size_t start = mAt;
        if (peek() == '-') ++mAt;
        const auto digits = [&] {
            const size_t from = mAt;
            while (more() && peek() >= '0' && peek() <= '9') ++mAt;
            return mAt > from;
        };
        if (peek() == '0') ++mAt;
        else if (!digits()) return fail(texts::kJsonBadValue);
        // The comma steps past the dot before digits() demands at least one digit, so 1. fails.
        if (peek() == '.' && (++mAt, !digits())) return fail(texts::kJsonBadValue);
        if (peek() == 'e' || peek() == 'E') {
            ++mAt;
            if (peek() == '+' || peek() == '-') ++mAt;
            if (!digits()) return fail(texts::kJsonBadValue);
        }
        out->kind = JsonValue::Kind::kNumber;
        out->text = std::string(mText.substr(start, mAt - start));
        out->number = std::strtod(out->text.c_str(), nullptr);
        return true;
    }

    // One to four bytes by range: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
    void appendUtf8(uint32_t point, std::string* out) {
        if (point < 0x80) {
            *out += static_cast<char>(point);
        } else if (point < 0x800) {
            *out += static_cast<char>(0xC0 | (point >> 6));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            *out += static_cast<char>(0xE0 | (point >> 12));
            *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (point >> 18));
            *out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    // Exactly four hex digits in either case must follow; fewer left in the text, or a non-digit
    // among them, is a bad escape.
    bool hex4(uint32_t* out) {
        if (mText.size() - mAt < 4) return fail(texts::kJsonBadEscape);
        const char* begin = mText.data() + mAt;
        const auto [end, ec] = std::from_chars(begin, begin + 4, *out, 16);
        if (ec != std::errc() || end != begin + 4) return fail(texts::kJsonBadEscape);
        mAt += 4;
        return true;
    }

    bool string(std::string* out) {
        ++mAt;
        for (;;) {
            if (!more()) return fail(texts::kJsonEnded);
            const char c = mText[mAt++];
            if (c == '"') return true;
            // Raw control characters must be escaped; every other byte, those of UTF-8 included,
            // is copied unchecked.
            if (static_cast<unsigned char>(c) < 0x20) return fail(texts::kJsonControl);
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (!more()) return fail(texts::kJsonEnded);
            const char e = mText[mAt++];
            // The two strings run in parallel: an escape letter's place in simple gives its
            // character in meant.
            const std::string_view simple = "\"\\/bfnrt";
            const std::string_view meant = "\"\\/\b\f\n\r\t";
            if (const size_t i = simple.find(e); i != std::string_view::npos) {
                *out += meant[i];
                continue;
            }
            uint32_t point = 0;
            if (e != 'u' || !hex4(&point)) return fail(texts::kJsonBadEscape);
            // A pair of escapes for one character above U+FFFF; a lone
            // surrogate stands for U+FFFD.
            uint32_t low = 0;
            // A high surrogate and a following low one combine: D83D and DE00 give 0x10000 + (0x3D
            // << 10) + 0x200 = 0x1F600. If the second escape is no low surrogate, the cursor backs
            // up its six characters so it is read on its own next, and the high one becomes
            // U+FFFD.
            if (point >= 0xD800 && point < 0xDC00 && mText.substr(mAt, 2) == "\\u") {
                mAt += 2;
                if (!hex4(&low)) return false;
                if (low >= 0xDC00 && low < 0xE000) point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                else mAt -= 6;
            }
            appendUtf8(point >= 0xD800 && point < 0xE000 ? 0xFFFD : point, out);
        }
    }

    std::string_view mText;
    size_t mAt = 0;
    std::string mError;
};

}  // namespace

// out is cleared first so nothing of an earlier value remains; on failure it may hold what was
// read before the fault.
bool readJson(std::string_view text, JsonValue* out, std::string* error) {
    *out = JsonValue{};
    Reader reader(text);
    if (reader.document(out)) return true;
    *error = reader.error();
    return false;
}

}  // namespace binq::trace
