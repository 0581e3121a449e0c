// Parsing the text dump back into bytes and objects, and refusing every
// dump whose parts disagree.
#include "decoder/DumpParser.h"

#include <gtest/gtest.h>

#include "tests/decoder/DumpText.h"

namespace binq::test {
namespace {

// The four values take 28 (token string), 4 (42), 16 ("hello") and 24 (null record) bytes, 72 in
// all, which puts the null object at 28 + 4 + 16 = 48 = 0x30.
TEST(DumpParser, ReadmeExample) {
    ParcelDump parsed;
    std::string error;
    ASSERT_TRUE(parseDump(kReadmeDump, &parsed, &error)) << error;
    EXPECT_FALSE(parsed.status);
    const Bytes expected = str16(u"demo.IEcho") + le32(42) + str16(u"hello") + nullRecord();
    EXPECT_EQ(parsed.data, expected);
    ASSERT_EQ(parsed.objects.size(), 1u);
    EXPECT_EQ(parsed.objects[0].offset, 0x30u);
    EXPECT_EQ(parsed.objects[0].ref.kind, ObjectKind::kNull);
}

// Data sizes around the row and word boundaries: short final words are
// printed in memory order, so 01 02 03 shows as 010203, not 030201.
class DumpSizes : public testing::TestWithParam<size_t> {};

TEST_P(DumpSizes, BytesComeBackInOrder) {
    Bytes data;
    // 0x21 + i*7 passes 0x7f from i = 14, so longer rows mix printable characters with dots, and
    // the uint8_t conversion keeps larger sizes within a byte.
    for (size_t i = 0; i < GetParam(); ++i) data.push_back(uint8_t(0x21 + i * 7));  // printable and not
    ParcelDump parsed;
    std::string error;
    // The dump is built by DumpText's renderer, so this checks that parsing gives back exactly the
    // bytes that were rendered, at every size.
    ASSERT_TRUE(parseDump(dump(data), &parsed, &error)) << error;
    EXPECT_EQ(parsed.data, data);
}

// The sizes cover empty data, final words of 1 to 3 bytes, exactly one and two rows, and short
// words just past a row.
INSTANTIATE_TEST_SUITE_P(AroundBoundaries, DumpSizes, testing::Values(0, 1, 2, 3, 4, 5, 15, 16, 17, 18, 19, 33, 100));

// A fixed literal, not a rendered dump: the full word 04030201 is little-endian and gives bytes 1
// 2 3 4, while the short tail 0a0b0c is read in byte order.
TEST(DumpParser, ShortFinalWordLiteral) {
    ParcelDump parsed;
    std::string error;
    ASSERT_TRUE(parseDump("Parcel(7 bytes, 0 objects)\n"
                          "  0x00000000: 04030201 0a0b0c                     '.......'",
                          &parsed, &error))
        << error;
    EXPECT_EQ(parsed.data, (Bytes{1, 2, 3, 4, 0x0a, 0x0b, 0x0c}));
}

TEST(DumpParser, StatusHeader) {
    ParcelDump parsed;
    std::string error;
    // The status name is everything after the code up to the comma, so "dead object" keeps its
    // inner space.
    ASSERT_TRUE(parseDump("Result: Parcel(status -32 dead object, 0 bytes, 0 objects)\n", &parsed, &error)) << error;
    ASSERT_TRUE(parsed.status);
    EXPECT_EQ(parsed.status->code, -32);
    EXPECT_EQ(parsed.status->name, "dead object");
}

TEST(DumpParser, ResultPrefixAndFinalNewlineAreOptional) {
    for (const char* text : {"Parcel(0 bytes, 0 objects)", "Result: Parcel(0 bytes, 0 objects)",
                             "Parcel(0 bytes, 0 objects)\n"}) {
        ParcelDump parsed;
        std::string error;
        EXPECT_TRUE(parseDump(text, &parsed, &error)) << text << ": " << error;
        EXPECT_TRUE(parsed.data.empty());
    }
}

// name also becomes the test's suffix, through the generator at the end of the instantiation.
struct BadDump {
    const char* name;
    std::string text;
    std::string error;  // the reason, in full
};

// When from is missing it returns a text that is not a dump, so that case then fails on its error
// text rather than running on the unchanged dump.
std::string replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    return at == std::string::npos ? "replace: not found" : text.replace(at, from.size(), to);
}

// gtest calls PrintTo for parameter values, so a failing case shows its name instead of its
// fields.
void PrintTo(const BadDump& c, std::ostream* os) { *os << c.name; }

class BadDumps : public testing::TestWithParam<BadDump> {};

TEST_P(BadDumps, AreRefusedWithTheirReason) {
    ParcelDump parsed;
    std::string error;
    // Both the refusal and the exact reason are checked, so a dump refused for another reason
    // still fails the case.
    EXPECT_FALSE(parseDump(GetParam().text, &parsed, &error));
    EXPECT_EQ(error, GetParam().error);
}

const std::string kHeaderError = "line 1: not a parcel header \"Parcel(N bytes, M objects)\"";
// A valid dump of one word; most bad cases below are this dump with one piece replaced.
const std::string kFourBytes = "Parcel(4 bytes, 0 objects)\n  0x00000000: 04030201                            '....'";

// The header grammar is strict: plain decimal counts without leading zeros, a status only when
// non-zero and followed by a name free of control bytes, nothing after the parenthesis, and \n
// line ends. A count too large to parse is a header error, while 4294967296 parses but passes the
// 1048576 limit. Two objects need two 24-byte records, 48 bytes, so 47 is refused. local 0 is
// refused because a local record with id 0 has the same bytes as a null record. Records starting
// at 0 and 0x14 overlap because each is 24 bytes long.
INSTANTIATE_TEST_SUITE_P(
    Family, BadDumps,
    testing::Values(
        BadDump{"Empty", "", "no input"}, BadDump{"Garbage", "hello\n", kHeaderError},
        BadDump{"NewlineOnly", "\n", kHeaderError},
        BadDump{"StatusZero", "Parcel(status 0 ok, 0 bytes, 0 objects)", kHeaderError},
        BadDump{"StatusWithoutName", "Parcel(status -32 , 0 bytes, 0 objects)", kHeaderError},
        BadDump{"StatusNameWithEscape", "Parcel(status -32 \x1b[2J, 0 bytes, 0 objects)", kHeaderError},
        BadDump{"NegativeBytes", "Parcel(-4 bytes, 0 objects)", kHeaderError},
        BadDump{"LeadingZeroBytes", replace(kFourBytes, "4 bytes", "04 bytes"), kHeaderError},
        BadDump{"LeadingZeroObjects", "Parcel(0 bytes, 00 objects)", kHeaderError},
        BadDump{"LeadingZeroStatus", "Parcel(status -032 dead object, 0 bytes, 0 objects)", kHeaderError},
        BadDump{"TrailingText", "Parcel(0 bytes, 0 objects) x", kHeaderError},
        BadDump{"OverflowingCount", "Parcel(18446744073709551616 bytes, 0 objects)", kHeaderError},
        BadDump{"FourGigabytes", "Parcel(4294967296 bytes, 0 objects)",
                "line 1: the header claims 4294967296 bytes, more than a parcel holds (1048576)"},
        BadDump{"MoreObjectsThanFit", "Parcel(47 bytes, 2 objects)", "line 1: the header claims 2 objects in 47 bytes"},
        BadDump{"RowsMissing", "Parcel(20 bytes, 0 objects)\n  0x00000000: 00000000 00000000 00000000 00000000 "
                               "'................'",
                "line 3: truncated: the header claims 20 bytes, the rows end at 0x00000010"},
        BadDump{"RowLongerThanHeader", replace(kFourBytes, "4 bytes", "3 bytes"),
                "line 2: the character column is not where the row's bytes put it"},
        BadDump{"ExtraRow", replace(dump(Bytes(20, 0)), "20 bytes", "16 bytes"),
                "line 3: more rows than the header's 16 bytes"},
        BadDump{"WrongRowOffset", replace(kFourBytes, "0x00000000", "0x00000010"),
                "line 2: expected the row at 0x00000000"},
        BadDump{"UppercaseHex", replace(kFourBytes, "04030201", "0403020A"),
                "line 2: expected 8 hex digits at byte 0x00000000"},
        BadDump{"ShortWord", replace(kFourBytes, "04030201 ", "0403020 "),
                "line 2: expected 8 hex digits at byte 0x00000000"},
        BadDump{"ColumnShifted", replace(kFourBytes, "  '", " '"),
                "line 2: the character column is not where the row's bytes put it"},
        BadDump{"CharacterMissing", replace(kFourBytes, "'....'", "'...'"),
                "line 2: the character column is not where the row's bytes put it"},
        BadDump{"CharacterWrong", replace(kFourBytes, "'....'", "'..x.'"),
                "line 2: the characters do not match the bytes at 0x00000002"},
        BadDump{"CarriageReturns", replace(kFourBytes, "\n", "\r\n"), kHeaderError},
        BadDump{"BlankLineAtEnd", kFourBytes + "\n\n",
                "line 3: expected an object line \"  object at 0xOFFSET: KIND\""},
        BadDump{"NulInRow", replace(kFourBytes, "'....'", std::string("'.\0..'", 6)),
                "line 2: the characters do not match the bytes at 0x00000001"},
        BadDump{"ObjectNotCounted", replace(dump(nullRecord(), {{0, "null"}}), "1 objects", "0 objects"),
                "the header claims 0 objects, the dump lists 1"},
        BadDump{"ObjectLineMissing", replace(dump(nullRecord()), "0 objects", "1 objects"),
                "the header claims 1 objects, the dump lists 0"},
        BadDump{"ObjectKindDisagrees", dump(nullRecord(), {{0, "handle 3"}}),
                "line 4: the line does not match the object record at 0x00000000"},
        BadDump{"ObjectIdDisagrees", dump(handleRecord(3), {{0, "handle 4"}}),
                "line 4: the line does not match the object record at 0x00000000"},
        BadDump{"LocalZeroIsNull", dump(nullRecord(), {{0, "local 0"}}),
                "line 4: the line does not match the object record at 0x00000000"},
        BadDump{"ObjectPastEnd", dump(nullRecord(), {{4, "invalid"}}),
                "line 4: the object at 0x00000004 runs past the data"},
        BadDump{"ObjectFarPastEnd", dump(nullRecord(), {{0xfffffff0, "null"}}),
                "line 4: the object at 0xfffffff0 runs past the data"},
        BadDump{"ObjectsOverlap", dump(Bytes(48, 0), {{0, "invalid"}, {20, "invalid"}}),
                "the objects at 0x00000000 and 0x00000014 overlap"},
        BadDump{"SameObjectTwice", dump(nullRecord() + nullRecord(), {{0, "null"}, {0, "null"}}),
                "the objects at 0x00000000 and 0x00000000 overlap"},
        BadDump{"UnknownKind", dump(nullRecord(), {{0, "weak 1"}}),
                "line 4: expected an object line \"  object at 0xOFFSET: KIND\""},
        BadDump{"LeadingZeroHandle", dump(handleRecord(3), {{0, "handle 03"}}),
                "line 4: expected an object line \"  object at 0xOFFSET: KIND\""},
        BadDump{"HugeHandle", dump(handleRecord(1), {{0, "handle 99999999999999999999"}}),
                "line 4: expected an object line \"  object at 0xOFFSET: KIND\""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace binq::test
