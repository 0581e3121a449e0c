/*
 * Tests how a Parcel lays out, reads back and prints its data. Parcels are either filled by the
 * write calls or built by received(), which adopts raw bytes and an object offset list as if they
 * had arrived from a peer. The read tests check results, error codes and that a failed read leaves
 * dataPosition() where it was. printed() sends print() through a TextOutput into a temporary file
 * and returns the text that was written.
 */
#include "platform/Parcel.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/Hex.h"

#include <cstring>
#include <string>

#include "base/UniqueFd.h"
#include "platform/IBinder.h"
#include "platform/LocalBinder.h"
#include "platform/TextOutput.h"

namespace binq {
namespace {

using test::hex;

// objects holds the byte offsets at which readStrongBinder may find a record; with none listed, no
// bytes of the data are read as an object.
Parcel received(const std::vector<uint8_t>& bytes, std::vector<uint32_t> objects = {}) {
    Parcel p;
    p.adoptReceived(bytes, std::move(objects), {}, nullptr);
    return p;
}

// Copies each value in host byte order, so on a little-endian host words({2}) gives 02 00 00 00,
// the layout these tests expect.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(values.size() * 4);
    size_t at = 0;
    for (const uint32_t v : values) {
        std::memcpy(bytes.data() + at, &v, 4);
        at += 4;
    }
    return bytes;
}

TEST(ParcelLayout, Int32AndStringsAreLittleEndianAndPadded) {
    Parcel p;
    ASSERT_EQ(p.writeInt32(-2), kOk);
    ASSERT_EQ(p.writeString16(String16("hi")), kOk);  // 2 units + terminator = 6 bytes, padded to 8
    ASSERT_EQ(p.writeString16(String16("abc")), kOk);  // 3 units + terminator = 8 bytes
    ASSERT_EQ(p.writeString16(String16()), kOk);       // empty: length 0 and a terminator
    ASSERT_EQ(p.writeNullString16(), kOk);
    // -2 becomes feffffff; the empty string is a zero length plus a two-byte terminator padded to
    // four, and the null string is a length of -1 with nothing after it.
    EXPECT_EQ(hex(p),
              "feffffff"
              "02000000" "6800690000000000"
              "03000000" "6100620063000000"
              "00000000" "00000000"
              "ffffffff");
}

TEST(ParcelLayout, NullBinderIsAnObjectRecordListedInOffsets) {
    Parcel p;
    ASSERT_EQ(p.writeInt32(1), kOk);
    ASSERT_EQ(p.writeStrongBinder(nullptr), kOk);
    // The null binder takes a 24-byte record after the 4-byte integer, so its listed offset is 4.
    EXPECT_EQ(p.dataSize(), 4u + 24u);
    ASSERT_EQ(p.objectOffsets().size(), 1u);
    EXPECT_EQ(p.objectOffsets()[0], 4u);
    p.setDataPosition(4);
    // Starts non-null so the read is seen to overwrite it with null.
    sp<IBinder> binder = makeStrong<LocalBinder>(String16("x"));
    ASSERT_EQ(p.readStrongBinder(&binder), kOk);
    EXPECT_EQ(binder, nullptr);
}

TEST(ParcelRead, RoundTripsWhatWasWritten) {
    Parcel p;
    ASSERT_EQ(p.writeInt32(INT32_MIN), kOk);
    // A lone surrogate and an embedded zero unit: the round trip must go by the stored length, not
    // stop at the first zero.
    ASSERT_EQ(p.writeString16(String16(u"\xD800x\0y")), kOk);
    ASSERT_EQ(p.writeNullString16(), kOk);
    int32_t value = 0;
    ASSERT_EQ(p.readInt32(&value), kOk);
    EXPECT_EQ(value, INT32_MIN);
    EXPECT_EQ(p.readString16(), String16(u"\xD800x\0y"));
    // Starts with a value so the read is seen to clear it.
    std::optional<String16> absent = String16("sentinel");
    ASSERT_EQ(p.readString16(&absent), kOk);
    EXPECT_FALSE(absent.has_value());
    EXPECT_EQ(p.readInt32(&value), kNotEnoughData);
}

TEST(ParcelRead, HostileStringsReadAsEmptyWithoutOverrun) {
    // Lengths that point past the end, negative lengths other than -1, a
    // missing terminator, and a buffer too short for the length itself.
    const std::vector<std::vector<uint8_t>> cases = {
        words({0x7FFFFFFF}),
        words({100, 0x00620061}),
        words({0xFFFFFFFE}),
        words({0x80000000}),
        words({2, 0x00620061, 0x00630063}),  // no terminator after two units
        {0x01, 0x00},
        {},
    };
    for (const auto& bytes : cases) {
        const Parcel p = received(bytes);
        EXPECT_TRUE(p.readString16().empty());
        std::optional<String16> text;
        EXPECT_NE(p.readString16(&text), kOk);
        EXPECT_EQ(p.dataPosition(), 0u) << "a failed read must not move on";
        String16 token(u"kept");
        EXPECT_NE(p.readInterfaceToken(&token), kOk);
        EXPECT_EQ(p.dataPosition(), 0u) << "a failed token read must not move on";
        EXPECT_EQ(token, String16(u"kept"));
    }
}

TEST(ParcelRead, AbsentInterfaceTokenFailsWithoutMoving) {
    // An absent string is well formed, but no token: the read fails and the
    // string is still there to be read as what it is.
    const Parcel p = received(words({0xFFFFFFFF, 7}));
    String16 token;
    EXPECT_EQ(p.readInterfaceToken(&token), kBadValue);
    EXPECT_EQ(p.dataPosition(), 0u);
    std::optional<String16> text = String16(u"x");
    EXPECT_EQ(p.readString16(&text), kOk);
    EXPECT_FALSE(text.has_value());
}

TEST(ParcelRead, TruncatedInt32Fails) {
    const Parcel p = received({1, 2, 3});
    int32_t value = 77;
    EXPECT_EQ(p.readInt32(&value), kNotEnoughData);
    EXPECT_EQ(value, 77);
}

TEST(ParcelRead, ObjectsOnlyAtListedOffsets) {
    // A well-formed handle record that the offsets do not list must not be
    // turned into a reference.
    const std::vector<uint8_t> record = words({0x68646c31, 0, 5, 0, 0, 0});
    // Identical bytes are accepted only when an offset lists them; with no offset listed the read
    // must fail with kBadValue.
    const Parcel unlisted = received(record);
    sp<IBinder> binder;
    EXPECT_EQ(unlisted.readStrongBinder(&binder), kBadValue);
    // Offset 0 is listed, but only 8 of the record's 24 bytes are present.
    const Parcel truncated = received(words({0x62726f31, 0}), {0});
    EXPECT_NE(truncated.readStrongBinder(&binder), kOk);
    const Parcel badType = received(words({0x12345678, 0, 0, 0, 0, 0}), {0});
    EXPECT_EQ(badType.readStrongBinder(&binder), kBadValue);
}

std::string printed(const Parcel& p) {
    // mkstemp replaces the X's; unlinking at once removes the name while the descriptor stays
    // usable.
    char path[] = "/tmp/binq-print-XXXXXX";
    const UniqueFd fd(mkstemp(path));
    unlink(path);
    {
        TextOutput out(fd.get());
        p.print(out, 0);
    }
    std::string text(4096, '\0');
    // pread reads from offset 0 whatever the descriptor's position, and the string is cut to the
    // byte count returned.
    text.resize(static_cast<size_t>(pread(fd.get(), text.data(), text.size(), 0)));
    return text;
}

TEST(ParcelPrint, RendersWordsCharactersAndObjects) {
    Parcel p;
    ASSERT_EQ(p.writeString16(String16("hi")), kOk);
    ASSERT_EQ(p.writeInt32(-1), kOk);
    ASSERT_EQ(p.writeInt32(0x41424344), kOk);
    ASSERT_EQ(p.writeStrongBinder(nullptr), kOk);
    // 12 bytes for "hi", 8 for the two integers and 24 for the null binder make 44, with the
    // record at offset 0x14; each word prints as a little-endian value, and bytes that are not
    // printable show as dots.
    EXPECT_EQ(printed(p),
              "Parcel(44 bytes, 1 objects)\n"
              "  0x00000000: 00000002 00690068 00000000 ffffffff '....h.i.........'\n"
              "  0x00000010: 41424344 62726f31 00000000 00000000 'DCBA1orb........'\n"
              "  0x00000020: 00000000 00000000 00000000          '............'\n"
              "  object at 0x00000014: null");
}

TEST(ParcelPrint, ShowsEmptyParcelsShortWordsAndErrors) {
    EXPECT_EQ(printed(Parcel()), "Parcel(0 bytes, 0 objects)");
    // The two bytes left after the last full word print as a byte pair, with 0x7f shown as a dot.
    EXPECT_EQ(printed(received({0x61, 0x62, 0x63, 0x64, 0x01, 0x7f})),
              "Parcel(6 bytes, 0 objects)\n"
              "  0x00000000: 64636261 017f                       'abcd..'");
    Parcel failed;
    // The error status is printed ahead of the sizes.
    failed.setErrorStatus(kDeadObject);
    EXPECT_EQ(printed(failed), "Parcel(status -32 dead object, 0 bytes, 0 objects)");
}

}  // namespace
}  // namespace binq
