/*
 * Works out, from the raw bytes and the object offsets alone, what each Parcel read should return
 * and where it should leave the position, and checks the text that Parcel::print writes. The
 * expected-value functions take a start position and never move the parcel's own position, so a
 * caller records the position, does the real read, and then compares. checkRendering captures the
 * printed text and checks its header, its hex rows and its object lines against the parcel's size,
 * status and offsets.
 */
#include "ParcelOracle.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextOutput.h"
#include "support/CapturedText.h"
#include "support/Check.h"

namespace binq::fuzz {

namespace {

constexpr uint32_t kLocalRecord = 0x62726f31;
// A record has its type word at offset 0 and its 64-bit value at offset 8.
constexpr size_t kRecordSize = 24;

// Text after the last newline is always one more line. "a\nb" gives two lines, "a\n" gives "a" and
// "", and empty text gives one empty line, so lines[0] always exists.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) return lines;
        start = end + 1;
    }
}

std::string format(const char* pattern, size_t a, size_t b = 0, size_t c = 0) {
    char line[128];
    std::snprintf(line, sizeof line, pattern, a, b, c);
    return line;
}

// A row: "  0x%08x:", the hex words padded to 36 columns, " '", one
// character per byte, "'".
void checkRow(std::string_view line, const uint8_t* bytes, size_t offset, size_t count) {
    const std::string start = format("  0x%08zx:", offset);
    FUZZ_CHECK(line.substr(0, start.size()) == start);
    // The prefix, 36 columns of hex, " '", one character per byte, then the closing quote: a full
    // 16-byte row is prefix plus 55 characters.
    FUZZ_CHECK(line.size() == start.size() + 36 + 2 + count + 1);
    std::string_view chars = line.substr(start.size() + 36);
    FUZZ_CHECK(chars.substr(0, 2) == " '" && chars.back() == '\'');
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[offset + i];
        FUZZ_CHECK(chars[2 + i] == ((b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.'));
    }
}

}  // namespace

std::optional<int32_t> expectedInt32(const Parcel& parcel, size_t start) {
    // The test is written this way so that a start past the end cannot underflow the subtraction.
    if (start > parcel.dataSize() || parcel.dataSize() - start < 4) return std::nullopt;
    int32_t value;
    std::memcpy(&value, parcel.data() + start, sizeof value);
    return value;
}

ExpectedString expectedString16(const Parcel& parcel, size_t start) {
    ExpectedString out;
    const std::optional<int32_t> length = expectedInt32(parcel, start);
    if (!length || *length < -1) return out;
    if (*length == -1) return {true, std::nullopt, start + 4};
    // The terminator is included, and the math is done in 64 bits so a length near INT32_MAX
    // cannot wrap. A length of 3 needs 8 bytes.
    const uint64_t bytes = (uint64_t{static_cast<uint32_t>(*length)} + 1) * 2;
    const size_t units = start + 4;
    // expectedInt32 succeeded, so units is at most dataSize() and this subtraction cannot wrap.
    if (parcel.dataSize() - units < bytes) return out;
    std::u16string text(static_cast<size_t>(*length) + 1, u'\0');
    std::memcpy(text.data(), parcel.data() + units, static_cast<size_t>(bytes));
    if (text.back() != u'\0') return out;
    text.pop_back();
    out.ok = true;
    out.text = String16(std::move(text));
    // The end is padded to 4 bytes and clamped to the data. A length of 2 is 6 bytes, padded to 8,
    // so the end is start + 12.
    out.end = std::min<size_t>(parcel.dataSize(), units + ((bytes + 3) & ~uint64_t{3}));
    return out;
}

bool isListedNullRecord(const Parcel& parcel, size_t start) {
    const auto& offsets = parcel.objectOffsets();
    // binary_search needs the offsets to be ascending.
    if (!std::binary_search(offsets.begin(), offsets.end(), start)) return false;
    if (start > parcel.dataSize() || parcel.dataSize() - start < kRecordSize) return false;
    uint32_t type;
    uint64_t value;
    std::memcpy(&type, parcel.data() + start, sizeof type);
    std::memcpy(&value, parcel.data() + start + 8, sizeof value);
    return type == kLocalRecord && value == 0;
}

void checkRendering(const Parcel& parcel) {
    static CapturedText captured;
    {
        TextOutput out(captured.fd());
        parcel.print(out, 0);
    }  // flushed as it goes
    const std::string text = captured.take();
    FUZZ_CHECK(!text.empty() && text.back() != '\n');
    const std::vector<std::string_view> lines = splitLines(text);
    const size_t size = parcel.dataSize();
    const size_t objects = parcel.objectOffsets().size();
    const std::string counts = format("%zu bytes, %zu objects)", size, objects);
    if (parcel.errorStatus() == kOk) {
        FUZZ_CHECK(lines[0] == "Parcel(" + counts);
    } else {
        const std::string status = "Parcel(status " + std::to_string(parcel.errorStatus()) + " ";
        FUZZ_CHECK(lines[0].substr(0, status.size()) == status);
        // For a nonzero status, the header ends with ", " followed by the counts.
        FUZZ_CHECK(lines[0].size() > counts.size() + 2 &&
                   lines[0].substr(lines[0].size() - counts.size() - 2) == ", " + counts);
    }
    // The byte count is rounded up to whole rows. With 17 bytes there are 2 rows, and the last one
    // holds 1 byte.
    const size_t rows = (size + 15) / 16;
    FUZZ_CHECK(lines.size() == 1 + rows + objects);
    for (size_t row = 0; row < rows; ++row)
        checkRow(lines[1 + row], parcel.data(), row * 16, std::min<size_t>(16, size - row * 16));
    for (size_t i = 0; i < objects; ++i) {
        const std::string start = format("  object at 0x%08zx: ", parcel.objectOffsets()[i]);
        FUZZ_CHECK(lines[1 + rows + i].substr(0, start.size()) == start);
    }
}

}  // namespace binq::fuzz
