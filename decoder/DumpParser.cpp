/*
 * Rebuilds a ParcelDump from the text binq call prints for a reply: one header line, hex rows of
 * 16 bytes, then one line per object. parseDump runs the stages in order on one LineReader, and
 * each stage reads on from where the previous one stopped. The header's counts bound how many rows
 * and objects follow. Each row is checked against its own character column, and each object line
 * against the record its bytes hold, so an inconsistent dump fails with a line-numbered message.
 */
#include "decoder/DumpParser.h"

#include <algorithm>
#include <cstdio>

#include "decoder/internal/TextScanner.h"

namespace binq {

namespace {

constexpr std::string_view kResultPrefix = "Result: ";
constexpr std::string_view kRowStart = "  0x";
constexpr size_t kRowBytes = 16;
constexpr size_t kHexColumnWidth = 36;  // four words of " %08x"
// Exactly kHexColumnWidth spaces, the most a short row's padding can need.
constexpr char kSpaces[] = "                                    ";
constexpr uint32_t kTypeLocal = 0x62726f31;
constexpr uint32_t kTypeHandle = 0x68646c31;

// At least eight hex digits, and more for larger offsets.
std::string hexOffset(uint64_t offset) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(offset));
    return text;
}

// Always returns false, so callers can return its result directly.
bool failAt(std::string* error, size_t line, const std::string& what) {
    *error = "line " + std::to_string(line) + ": " + what;
    return false;
}

// Splits the input into lines; a final newline ends the last line rather
// than starting an empty one.
class LineReader {
public:
    explicit LineReader(std::string_view text) : mText(text) {
        if (!mText.empty() && mText.back() == '\n') mText.remove_suffix(1);
    }
    bool next(std::string_view* line) {
        // After the last line, mPos stands at size + 1. "a\n\nb" gives "a", "" and "b".
        if (mPos > mText.size()) return false;
        const size_t end = std::min(mText.find('\n', mPos), mText.size());
        *line = mText.substr(mPos, end - mPos);
        mPos = end + 1;
        // The 1-based number of the line just returned, so it is 0 before the first call.
        ++mNumber;
        return true;
    }
    size_t number() const { return mNumber; }

private:
    std::string_view mText;
    size_t mPos = 0;
    size_t mNumber = 0;
};

// The status name is echoed in the error message, so it may hold nothing
// that a terminal would act on.
bool isPrintableName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

struct Counts {
    uint64_t bytes = 0;
    uint64_t objects = 0;
};

bool parseHeader(std::string_view line, ParcelDump* out, Counts* counts, std::string* error) {
    TextScanner scan(line);
    (void)scan.literal(kResultPrefix);  // binq prints it; a bare dump is fine too
    bool ok = scan.literal("Parcel(");
    // In this form a zero code is refused, and the name must be nonempty printable text ended by
    // ", ".
    if (ok && scan.literal("status ")) {
        CallStatus status;
        std::string_view name;
        ok = scan.signedDecimal(&status.code) && status.code != 0 && scan.literal(" ") &&
             scan.until(", ", &name) && isPrintableName(name) && scan.literal(", ");
        status.name = std::string(name);
        out->status = status;
    }
    ok = ok && scan.decimal(&counts->bytes) && scan.literal(" bytes, ") && scan.decimal(&counts->objects) &&
         scan.literal(" objects)") && scan.atEnd();
    if (!ok) return failAt(error, 1, "not a parcel header \"Parcel(N bytes, M objects)\"");
    // Bounding the byte count here also bounds the reserve in readRows.
    if (counts->bytes > kMaxParcelBytes)
        return failAt(error, 1,
                      "the header claims " + std::to_string(counts->bytes) + " bytes, more than a parcel holds (" +
                          std::to_string(kMaxParcelBytes) + ")");
    // Each object needs kObjectRecordSize bytes, so more objects than bytes / kObjectRecordSize
    // cannot fit.
    if (counts->objects > counts->bytes / kObjectRecordSize)
        return failAt(error, 1, "the header claims " + std::to_string(counts->objects) + " objects in " +
                                    std::to_string(counts->bytes) + " bytes");
    return true;
}

// Appends a word's bytes: a full word was printed as a little-endian value,
// a short final one as its bytes in memory order.
void appendWord(uint64_t value, size_t size, std::vector<uint8_t>* data) {
    for (size_t i = 0; i < size; ++i) {
        // A full word 0x64636261 pushes 61 62 63 64. A two-byte word 0x6162 pushes 61 and then 62,
        // since its shifts run 1 and then 0.
        const size_t shift = size == 4 ? i : size - 1 - i;
        data->push_back(static_cast<uint8_t>(value >> (8 * shift)));
    }
}

// One row of `count` bytes at `offset`: the words, padding to the character
// column, and the characters, which must be what the bytes print as.
bool parseRow(std::string_view line, size_t offset, size_t count, std::vector<uint8_t>* data, std::string* why) {
    TextScanner scan(line);
    uint64_t value = 0;
    // The printed offset must equal the expected one, so rows cannot be skipped, repeated or
    // reordered.
    if (!scan.literal(kRowStart) || !scan.hex(8, &value) || value != offset || !scan.literal(":")) {
        *why = "expected the row at " + hexOffset(offset);
        return false;
    }
    const size_t first = data->size();
    size_t width = 0;
    // A 6-byte final row reads a 4-byte word of 8 digits at 0, then a 2-byte word of 4 digits at
    // 4.
    for (size_t word = 0; word < count; word += 4) {
        const size_t size = std::min<size_t>(4, count - word);
        if (!scan.literal(" ") || !scan.hex(size * 2, &value)) {
            *why = "expected " + std::to_string(size * 2) + " hex digits at byte " + hexOffset(offset + word);
            return false;
        }
        appendWord(value, size, data);
        // One space plus two digits per byte. The 6-byte row above gives 9 + 5 = 14, leaving 22
        // spaces of padding.
        width += 1 + size * 2;
    }
    std::string_view chars;
    if (!scan.literal(std::string_view(kSpaces, kHexColumnWidth - width)) || !scan.literal(" '") ||
        !scan.take(count, &chars) || !scan.literal("'") || !scan.atEnd()) {
        *why = "the character column is not where the row's bytes put it";
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t byte = (*data)[first + i];
        // Byte 0x2E and every nonprintable byte show as '.', so a '.' in the column accepts any of
        // them.
        const char shown = (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
        if (chars[i] != shown) {
            *why = "the characters do not match the bytes at " + hexOffset(offset + i);
            return false;
        }
    }
    return true;
}

bool readRows(LineReader& lines, uint64_t bytes, ParcelDump* out, std::string* error) {
    out->data.reserve(bytes);
    // A zero byte count reads no rows. For 20 bytes the rows hold 16 and then 4 bytes.
    for (size_t offset = 0; offset < bytes; offset += kRowBytes) {
        std::string_view line;
        if (!lines.next(&line))
            return failAt(error, lines.number() + 1,
                          "truncated: the header claims " + std::to_string(bytes) + " bytes, the rows end at " +
                              hexOffset(offset));
        std::string why;
        if (!parseRow(line, offset, std::min<size_t>(kRowBytes, bytes - offset), &out->data, &why))
            return failAt(error, lines.number(), why);
    }
    return true;
}

bool parseObjectLine(std::string_view line, ObjectLine* out) {
    TextScanner scan(line);
    uint64_t offset = 0;
    if (!scan.literal("  object at 0x") || !scan.hex(8, &offset) || !scan.literal(": ")) return false;
    out->offset = static_cast<uint32_t>(offset);
    ObjectRef& ref = out->ref;
    bool ok = true;
    if (scan.literal("null")) ref.kind = ObjectKind::kNull;
    else if (scan.literal("local ")) ref.kind = ObjectKind::kLocal, ok = scan.decimal(&ref.id);
    else if (scan.literal("handle ")) ref.kind = ObjectKind::kHandle, ok = scan.decimal(&ref.id);
    else if (scan.literal("invalid")) ref.kind = ObjectKind::kInvalid;
    else return false;
    return ok && scan.atEnd();
}

uint64_t readLittleEndian(const std::vector<uint8_t>& data, size_t offset, size_t size) {
    uint64_t value = 0;
    // Walks from the highest byte down, so data[offset] ends up as the lowest byte of the value.
    for (size_t i = size; i-- > 0;) value = value << 8 | data[offset + i];
    return value;
}

// What the record at offset is, read the way the dump's object lines name it.
// REQUIRES: the record lies inside data.
ObjectRef recordAt(const std::vector<uint8_t>& data, size_t offset) {
    const uint64_t type = readLittleEndian(data, offset, 4);
    const uint64_t value = readLittleEndian(data, offset + 8, 8);
    // A local record whose value is 0 is what the dump names null.
    if (type == kTypeLocal) return value == 0 ? ObjectRef{ObjectKind::kNull, 0} : ObjectRef{ObjectKind::kLocal, value};
    if (type == kTypeHandle) return ObjectRef{ObjectKind::kHandle, value};
    // Any other type word is read as invalid, matching the dump's "invalid" line.
    return ObjectRef{ObjectKind::kInvalid, 0};
}

bool readObjects(LineReader& lines, uint64_t expected, ParcelDump* out, std::string* error) {
    const size_t size = out->data.size();
    std::string_view line;
    while (lines.next(&line)) {
        ObjectLine object;
        if (!parseObjectLine(line, &object)) {
            // A line that starts like a row means the rows went on past the header's byte count.
            const bool row = line.substr(0, kRowStart.size()) == kRowStart;
            return failAt(error, lines.number(),
                          row ? "more rows than the header's " + std::to_string(size) + " bytes"
                              : std::string("expected an object line \"  object at 0xOFFSET: KIND\""));
        }
        // The offset is tested first so that size - offset cannot wrap around.
        if (object.offset > size || size - object.offset < kObjectRecordSize)
            return failAt(error, lines.number(), "the object at " + hexOffset(object.offset) + " runs past the data");
        const ObjectRef record = recordAt(out->data, object.offset);
        // Both the kind and the id must agree with the record's bytes.
        if (record.kind != object.ref.kind || record.id != object.ref.id)
            return failAt(error, lines.number(),
                          "the line does not match the object record at " + hexOffset(object.offset));
        out->objects.push_back(object);
    }
    // Object lines may come in any order. Only their count is checked against the header here.
    if (out->objects.size() != expected) {
        *error = "the header claims " + std::to_string(expected) + " objects, the dump lists " +
                 std::to_string(out->objects.size());
        return false;
    }
    return true;
}

// Takes a copy, so sorting leaves out->objects in dump order. Duplicate offsets differ by 0 and
// count as overlapping.
bool checkNoOverlap(std::vector<ObjectLine> objects, std::string* error) {
    std::sort(objects.begin(), objects.end(),
              [](const ObjectLine& a, const ObjectLine& b) { return a.offset < b.offset; });
    for (size_t i = 1; i < objects.size(); ++i) {
        if (objects[i].offset - objects[i - 1].offset < kObjectRecordSize) {
            *error = "the objects at " + hexOffset(objects[i - 1].offset) + " and " + hexOffset(objects[i].offset) +
                     " overlap";
            return false;
        }
    }
    return true;
}

}  // namespace

bool parseDump(std::string_view text, ParcelDump* out, std::string* error) {
    *out = ParcelDump{};
    if (text.empty()) {
        *error = "no input";
        return false;
    }
    LineReader lines(text);
    std::string_view header;
    (void)lines.next(&header);
    Counts counts;
    // Each stage runs only if the previous one succeeded. On failure, out keeps whatever had been
    // filled in so far.
    return parseHeader(header, out, &counts, error) && readRows(lines, counts.bytes, out, error) &&
           readObjects(lines, counts.objects, out, error) && checkNoOverlap(out->objects, error);
}

}  // namespace binq
