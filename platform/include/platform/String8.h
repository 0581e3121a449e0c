// 8-bit text, always NUL-terminated when read with c_str().
#pragma once

#include <cstddef>
#include <string>

namespace binq {

class String16;

class String8 {
public:
    String8() = default;
    // UTF-8 rendering of UTF-16 text; lone surrogates become U+FFFD.
    explicit String8(const String16& text);

    void append(const char* text);
    void append(const char* bytes, size_t count) { mBytes.append(bytes, count); }
    void append(char byte) { mBytes.push_back(byte); }

    const char* c_str() const { return mBytes.c_str(); }
    size_t size() const { return mBytes.size(); }
    bool empty() const { return mBytes.empty(); }

private:
    std::string mBytes;
};

}  // namespace binq
