// Seeds of parcel_reader: a u16 data size, the data, the object offsets, and
// the reads to make.
#include <cstring>

#include "InputLayouts.h"
#include "platform/Parcel.h"
#include "seeds/Seeds.h"

namespace binq::fuzz {

namespace {

// Type words written at the start of a record().
constexpr uint32_t kLocal = 0x62726f31;
constexpr uint32_t kHandle = 0x68646c31;

struct ParcelSeed {
    std::vector<uint8_t> data;
    std::vector<uint16_t> offsets;
    std::vector<uint8_t> ops;  // ParcelOp codes with their arguments
};

// Layout: the data size as a u16, the data, the offset count as a byte, each offset as a u16, then
// the op bytes as given; sizes over the field widths would be cut by the casts.
void add(SeedSet& seeds, const char* name, const ParcelSeed& seed) {
    SeedBytes bytes;
    bytes.value(static_cast<uint16_t>(seed.data.size())).bytes(seed.data);
    bytes.byte(static_cast<uint8_t>(seed.offsets.size()));
    for (const uint16_t offset : seed.offsets) bytes.value(offset);
    bytes.bytes(seed.ops);
    seeds.add(name, bytes);
}

std::vector<uint8_t> bytesOf(const Parcel& parcel) {
    return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

// Copies the words in host byte order, four bytes each, so {1, 2} gives 8 bytes.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> out(values.size() * 4);
    std::memcpy(out.data(), values.begin(), out.size());
    return out;
}

// A 24-byte record, all zero except the type at byte 0 and the value at byte 8.
std::vector<uint8_t> record(uint32_t type, uint64_t value) {
    std::vector<uint8_t> out(24, 0);
    std::memcpy(out.data(), &type, 4);
    std::memcpy(out.data() + 8, &value, 8);
    return out;
}

const std::vector<uint8_t> kAllReads = {kReadToken, kReadInt32, kReadString16, kReadString16Plain, kReadBinder};

}  // namespace

void addParcelSeeds(SeedSet& seeds) {
    Parcel echo;
    (void)echo.writeInterfaceToken(String16("demo.IEcho"));
    (void)echo.writeInt32(42);
    (void)echo.writeString16(String16("hello"));
    (void)echo.writeStrongBinder(nullptr);
    add(seeds, "echo", {bytesOf(echo), {48}, {kReadToken, kReadInt32, kReadString16Plain, kReadBinder}});
    add(seeds, "echo-misread", {bytesOf(echo), {48}, {kReadBinder, kReadInt32, kReadBinder, kReadToken, kReadToken}});
    // kSetPosition takes two argument bytes, here 0, 0 and 48, 0; position 48 is where the listed
    // offset of the echo seeds puts the binder record.
    add(seeds, "echo-rewind", {bytesOf(echo), {48}, {kReadToken, kSetPosition, 0, 0, kReadString16, kSetPosition, 48,
                                                     0, kReadBinder, kReadInt32}});
    add(seeds, "absent-string", {words({0xFFFFFFFF, 0xFFFFFFFF}), {}, {kReadString16, kReadToken, kReadString16Plain}});
    add(seeds, "negative-length", {words({0xFFFFFFFB, 0, 0}), {}, {kReadString16, kReadString16Plain, kReadInt32}});
    add(seeds, "huge-length", {words({0x7FFFFFFF, 0x00410041}), {}, {kReadString16, kReadToken, kReadInt32}});
    add(seeds, "no-terminator", {words({2, 0x00420041, 0x00430043}), {}, {kReadString16, kReadToken, kReadInt32}});
    add(seeds, "empty-string", {words({0, 0}), {}, {kReadToken, kReadInt32}});
    // Three bytes, too few for one int32; position 2 leaves a single byte.
    add(seeds, "short-int", {{1, 2, 3}, {}, {kReadInt32, kReadString16, kSetPosition, 2, 0, kReadInt32}});
    add(seeds, "empty", {{}, {}, kAllReads});
    add(seeds, "unlisted-null", {record(kLocal, 0), {}, {kReadBinder, kReadInt32, kReadBinder}});
    add(seeds, "listed-handle", {record(kHandle, 3), {0}, {kReadBinder, kReadString16}});
    add(seeds, "listed-local", {record(kLocal, 9), {0}, {kReadBinder}});
    std::vector<uint8_t> twoNulls = record(kLocal, 0);
    const std::vector<uint8_t> second = record(kLocal, 0);
    twoNulls.insert(twoNulls.end(), second.begin(), second.end());
    // 48 bytes of two records, with offsets 0 and 24 at their starts, 4 inside the first, and 40
    // inside the second, where a record's 24 bytes would run to 64.
    add(seeds, "overlapping-offsets", {twoNulls, {0, 4, 24, 40}, {kReadBinder, kReadBinder, kReadBinder}});
    // A record listed at 8 would end at 32, past the 24 bytes.
    add(seeds, "record-past-end", {record(kLocal, 0), {8}, {kSetPosition, 8, 0, kReadBinder}});
    add(seeds, "position-past-end", {words({1, 2}), {}, {kSetPosition, 12, 0, kReadInt32, kReadString16, kReadToken}});
    add(seeds, "failed-status", {bytesOf(echo), {48}, {kSetStatus, 32}});
    add(seeds, "unknown-status", {words({7}), {}, {kSetStatus, 99}});
    Parcel odd;
    (void)odd.writeString16(String16(u"\xD800x\xDFFF\0y", 5));
    std::vector<uint8_t> oddBytes = bytesOf(odd);
    oddBytes.resize(oddBytes.size() + 3, 0x7F);  // a short final word
    add(seeds, "surrogates-short-tail", {oddBytes, {}, {kReadString16Plain, kReadInt32, kReadInt32}});
    std::vector<uint8_t> printable(37);
    // 0x1E + i * 7 wraps when cast: i = 36 gives 282, stored as 26; 37 bytes are not a whole
    // number of words.
    for (size_t i = 0; i < printable.size(); ++i) printable[i] = static_cast<uint8_t>(0x1E + i * 7);
    add(seeds, "odd-size-rows", {printable, {}, {kReadInt32, kReadInt32}});
}

}  // namespace binq::fuzz
