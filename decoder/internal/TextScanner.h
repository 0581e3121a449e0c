// A cursor over one line of a parcel dump. Every step either matches and
// moves on, or fails and leaves the cursor where it was, so the parser can
// try alternatives and never reads past the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace binq {

class TextScanner {
public:
    explicit TextScanner(std::string_view line) : mLine(line) {}

    // Consumes text if the line continues with it.
    [[nodiscard]] bool literal(std::string_view text);
    // Exactly `digits` lowercase hex digits (at most 16), as the dump writes them.
    [[nodiscard]] bool hex(size_t digits, uint64_t* out);
    // Decimal digits with no sign and no leading zero, as printf writes
    // them; fails on none, or on a value above uint64.
    [[nodiscard]] bool decimal(uint64_t* out);
    // An optional '-' and decimal digits within the int32 range, with no
    // leading zero.
    [[nodiscard]] bool signedDecimal(int32_t* out);
    // Everything up to the next `delimiter`, which stays unconsumed; fails if
    // the line has none.
    [[nodiscard]] bool until(std::string_view delimiter, std::string_view* out);
    // The next `count` characters.
    [[nodiscard]] bool take(size_t count, std::string_view* out);

    bool atEnd() const { return mPos == mLine.size(); }

private:
    std::string_view rest() const { return mLine.substr(mPos); }

    std::string_view mLine;
    size_t mPos = 0;
};

}  // namespace binq
