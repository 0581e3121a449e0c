// UTF-16 text as the platform carries it: a sequence of code units, any of
// which may be 0 or half of a surrogate pair.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace binq {

class String16 {
public:
    String16() = default;
    // From a NUL-terminated UTF-8 string; ill-formed bytes become U+FFFD.
    explicit String16(const char* utf8);
    explicit String16(std::u16string units) : mUnits(std::move(units)) {}
    String16(const char16_t* units, size_t count) : mUnits(units, count) {}

    size_t size() const { return mUnits.size(); }
    bool empty() const { return mUnits.empty(); }
    char16_t operator[](size_t i) const { return mUnits[i]; }
    const char16_t* data() const { return mUnits.data(); }
    const std::u16string& units() const { return mUnits; }

    friend bool operator==(const String16&, const String16&) = default;
    friend auto operator<=>(const String16&, const String16&) = default;

private:
    std::u16string mUnits;
};

}  // namespace binq
