// Reads a fuzzer's input as a stream of small choices. Past the end every
// read gives zero, so a target never has to check for running out and a
// short input simply means "the default choice" from there on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

namespace binq::fuzz {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : mBytes(data, size) {}

    bool atEnd() const { return mPos >= mBytes.size(); }
    size_t remaining() const { return atEnd() ? 0 : mBytes.size() - mPos; }

    uint8_t byte() { return atEnd() ? 0 : mBytes[mPos++]; }
    // A little-endian value of sizeof(T) bytes, zero-filled past the end.
    template <typename T>
    T value() {
        T out{};
        uint8_t raw[sizeof(T)] = {};
        for (auto& b : raw) b = byte();
        std::memcpy(&out, raw, sizeof out);
        return out;
    }
    // The next count bytes, or fewer when the input ends first.
    std::span<const uint8_t> bytes(size_t count) {
        const size_t n = count < remaining() ? count : remaining();
        const std::span<const uint8_t> out = mBytes.subspan(mPos, n);
        mPos += n;
        return out;
    }
    std::span<const uint8_t> rest() { return bytes(remaining()); }

private:
    std::span<const uint8_t> mBytes;
    size_t mPos = 0;
};

// The bytes a seed writer lays out for FuzzInput to read back.
class SeedBytes {
public:
    SeedBytes& byte(uint8_t b) {
        mBytes.push_back(b);
        return *this;
    }
    template <typename T>
    SeedBytes& value(T v) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof raw);
        mBytes.insert(mBytes.end(), raw, raw + sizeof raw);
        return *this;
    }
    SeedBytes& bytes(std::span<const uint8_t> more) {
        mBytes.insert(mBytes.end(), more.begin(), more.end());
        return *this;
    }
    SeedBytes& text(const std::string& more) {
        mBytes.insert(mBytes.end(), more.begin(), more.end());
        return *this;
    }
    const std::vector<uint8_t>& get() const { return mBytes; }

private:
    std::vector<uint8_t> mBytes;
};

}  // namespace binq::fuzz
