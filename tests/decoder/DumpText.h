// Test-side builders: parcel bytes item by item, and their rendering as the
// text dump binq call prints, so that cases can be written as values.
// The literal dumps in the tests (and the end-to-end test against the real
// binq) keep this rendering honest.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace binq::test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

inline Bytes le64(uint64_t v) { return le32(uint32_t(v)) + le32(uint32_t(v >> 32)); }

// A UTF-16 string item: length, units, a zero unit, zero padding.
inline Bytes str16(const std::u16string& text) {
    Bytes out = le32(uint32_t(text.size()));
    for (const char16_t unit : text) out = out + Bytes{uint8_t(unit), uint8_t(unit >> 8)};
    out = out + Bytes{0, 0};
    while (out.size() % 4) out.push_back(0);
    return out;
}

inline Bytes absent() { return le32(0xffffffffu); }

inline Bytes record(uint32_t type, uint64_t value) { return le32(type) + le32(0) + le64(value) + le64(0); }
inline Bytes nullRecord() { return record(0x62726f31, 0); }
inline Bytes localRecord(uint64_t id) { return record(0x62726f31, id); }
inline Bytes handleRecord(uint64_t handle) { return record(0x68646c31, handle); }

// The rows of a dump, 16 bytes each, without header or object lines.
inline std::string rows(const Bytes& data) {
    std::string out;
    char piece[32];
    for (size_t row = 0; row < data.size(); row += 16) {
        std::snprintf(piece, sizeof piece, "\n  0x%08zx:", row);
        out += piece;
        std::string words;
        for (size_t w = row; w < data.size() && w < row + 16; w += 4) {
            words += " ";
            if (w + 4 <= data.size()) {
                std::snprintf(piece, sizeof piece, "%08x",
                              unsigned(data[w] | data[w + 1] << 8 | data[w + 2] << 16 | data[w + 3] << 24));
                words += piece;
            } else {
                for (size_t b = w; b < data.size(); ++b) {
                    std::snprintf(piece, sizeof piece, "%02x", data[b]);
                    words += piece;
                }
            }
        }
        out += words + std::string(36 - words.size(), ' ') + " '";
        for (size_t b = row; b < data.size() && b < row + 16; ++b)
            out.push_back(data[b] >= 0x20 && data[b] < 0x7f ? char(data[b]) : '.');
        out += "'";
    }
    return out;
}

// A whole dump as binq call prints it; objects are (offset, "null" |
// "local N" | "handle N" | "invalid").
inline std::string dump(const Bytes& data, const std::vector<std::pair<uint32_t, std::string>>& objects = {}) {
    std::string out = "Result: Parcel(" + std::to_string(data.size()) + " bytes, " +
                      std::to_string(objects.size()) + " objects)" + rows(data);
    char piece[40];
    for (const auto& [offset, kind] : objects) {
        std::snprintf(piece, sizeof piece, "\n  object at 0x%08x: ", offset);
        out += piece + kind;
    }
    return out + "\n";
}

// The reply shown in the README: the token demo.IEcho, 42, "hello", null.
inline const std::string kReadmeDump =
    "Result: Parcel(72 bytes, 1 objects)\n"
    "  0x00000000: 0000000a 00650064 006f006d 0049002e '....d.e.m.o...I.'\n"
    "  0x00000010: 00630045 006f0068 00000000 0000002a 'E.c.h.o.....*...'\n"
    "  0x00000020: 00000005 00650068 006c006c 0000006f '....h.e.l.l.o...'\n"
    "  0x00000030: 62726f31 00000000 00000000 00000000 '1orb............'\n"
    "  0x00000040: 00000000 00000000                   '........'\n"
    "  object at 0x00000030: null\n";

}  // namespace binq::test
