// Reading the reply's bytes as a signature of typed values: every type
// round trip, and every way data can fail to fit.
#include "decoder/ReplyDecoder.h"

#include <climits>

#include <gtest/gtest.h>

#include "tests/decoder/DumpText.h"

namespace binq::test {
namespace {

using Objects = std::vector<std::pair<uint32_t, std::string>>;

// Goes through parseDump first, so each case's objects are checked against its data; EXPECT_TRUE
// lets a bad dump report the parser's error and still return.
ParcelDump parsed(const Bytes& data, const Objects& objects = {}) {
    ParcelDump out;
    std::string error;
    EXPECT_TRUE(parseDump(dump(data, objects), &out, &error)) << error;
    return out;
}

// The result of valueTypeFromWord is dereferenced without a check, so callers pass only known type
// words.
std::vector<ValueType> signature(std::initializer_list<const char*> words) {
    std::vector<ValueType> out;
    for (const char* word : words) out.push_back(*valueTypeFromWord(word));
    return out;
}

TEST(ReplyDecoder, ReadmeExample) {
    ParcelDump reply;
    std::string error;
    ASSERT_TRUE(parseDump(kReadmeDump, &reply, &error)) << error;
    std::vector<Value> values;
    ASSERT_TRUE(decodeReply(reply, signature({"s16", "i32", "s16", "null"}), &values, &error)) << error;
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].text, u"demo.IEcho");
    EXPECT_EQ(values[1].int32, 42);
    EXPECT_EQ(values[2].text, u"hello");
    EXPECT_EQ(values[3].object.kind, ObjectKind::kNull);
}

TEST(ReplyDecoder, Int32Extremes) {
    std::vector<Value> values;
    std::string error;
    // uint32_t(-1) is stored as ffffffff and must read back as -1, so i32 is decoded as a signed
    // value.
    ASSERT_TRUE(decodeReply(parsed(le32(INT32_MIN) + le32(INT32_MAX) + le32(uint32_t(-1))),
                            signature({"i32", "i32", "i32"}), &values, &error))
        << error;
    EXPECT_EQ(values[0].int32, INT32_MIN);
    EXPECT_EQ(values[1].int32, INT32_MAX);
    EXPECT_EQ(values[2].int32, -1);
}

class StringRoundTrip : public testing::TestWithParam<std::u16string> {};

TEST_P(StringRoundTrip, ComesBackUnitForUnit) {
    std::vector<Value> values;
    std::string error;
    // The i32 after it shows the string's padding was skipped exactly.
    ASSERT_TRUE(decodeReply(parsed(str16(GetParam()) + le32(7)), signature({"s16", "i32"}), &values, &error)) << error;
    EXPECT_EQ(values[0].text, GetParam());
    EXPECT_EQ(values[1].int32, 7);
}

// Lengths 0 to 3 cover each padding case: units plus the zero terminator take 2, 4, 6 and 8 bytes,
// padded to 4, 4, 8 and 8. The embedded zero unit, the surrogate pair and the lone low surrogate
// show that units come back as stored, with no UTF-16 checks.
INSTANTIATE_TEST_SUITE_P(Lengths, StringRoundTrip,
                         testing::Values(u"", u"a", u"ab", u"abc", u"hello", std::u16string(u"a\0b", 3),
                                         u"\xd83d\xde00", std::u16string(1, char16_t(0xdc00))));

TEST(ReplyDecoder, AbsentStringIsNotEmpty) {
    std::vector<Value> values;
    std::string error;
    // A length of -1, from absent(), decodes to no text; a length of 0 with its terminator and
    // padding decodes to the empty string.
    ASSERT_TRUE(decodeReply(parsed(absent() + str16(u"")), signature({"s16", "s16"}), &values, &error)) << error;
    EXPECT_FALSE(values[0].text.has_value());
    EXPECT_EQ(values[1].text, u"");
}

TEST(ReplyDecoder, ObjectsOfEveryKind) {
    // Each record is 24 bytes, so they sit at 0, 24, 48 and 72. The last one is read with the null
    // type, which accepts only a null record.
    const Bytes data = nullRecord() + handleRecord(3) + localRecord(9) + nullRecord();
    std::vector<Value> values;
    std::string error;
    ASSERT_TRUE(decodeReply(parsed(data, {{0, "null"}, {24, "handle 3"}, {48, "local 9"}, {72, "null"}}),
                            signature({"binder", "binder", "binder", "null"}), &values, &error))
        << error;
    EXPECT_EQ(values[0].object.kind, ObjectKind::kNull);
    EXPECT_EQ(values[1].object.kind, ObjectKind::kHandle);
    EXPECT_EQ(values[1].object.id, 3u);
    EXPECT_EQ(values[2].object.kind, ObjectKind::kLocal);
    EXPECT_EQ(values[2].object.id, 9u);
}

TEST(ReplyDecoder, IntentRecords) {
    // An intent is the action, data and type strings, launchFlags, the component string, then the
    // end words 0 and -1; absent() in a string slot leaves that field unset.
    const Bytes empty = absent() + absent() + absent() + le32(0) + absent() + le32(0) + le32(uint32_t(-1));
    const Bytes full = str16(u"A.B") + str16(u"d") + str16(u"") + le32(5) + str16(u"x/y") + le32(0) +
                       le32(uint32_t(-1));
    std::vector<Value> values;
    std::string error;
    ASSERT_TRUE(decodeReply(parsed(empty + full), signature({"intent", "intent"}), &values, &error)) << error;
    const IntentValue& none = values[0].intent;
    EXPECT_FALSE(none.action || none.data || none.type || none.component);
    EXPECT_EQ(none.launchFlags, 0);
    const IntentValue& set = values[1].intent;
    EXPECT_EQ(set.action, u"A.B");
    EXPECT_EQ(set.data, u"d");
    // An empty type string stays distinct from an unset one.
    EXPECT_EQ(set.type, u"");
    EXPECT_EQ(set.launchFlags, 5);
    EXPECT_EQ(set.component, u"x/y");
}

TEST(ReplyDecoder, EmptySignatureFitsOnlyAnEmptyReply) {
    std::vector<Value> values;
    std::string error;
    EXPECT_TRUE(decodeReply(parsed({}), {}, &values, &error)) << error;
    EXPECT_TRUE(values.empty());
    // Every byte must be used: the empty signature leaves 4 bytes over, reported from offset 0.
    EXPECT_FALSE(decodeReply(parsed(le32(1)), {}, &values, &error));
    EXPECT_EQ(error, "4 bytes left over at 0x00000000 after the last value");
}

struct Misfit {
    const char* name;
    Bytes data;
    Objects objects;
    std::vector<ValueType> signature;
    // The whole reason as decodeReply gives it, without the binq-decode: prefix the program adds.
    std::string error;
};

void PrintTo(const Misfit& c, std::ostream* os) { *os << c.name; }

class Misfits : public testing::TestWithParam<Misfit> {};

TEST_P(Misfits, AreRefusedWithTheirReason) {
    std::vector<Value> values;
    std::string error;
    EXPECT_FALSE(decodeReply(parsed(GetParam().data, GetParam().objects), GetParam().signature, &values, &error));
    EXPECT_EQ(error, GetParam().error);
}

// The intent fields up to and including the component, five 4-byte words, so the end words are
// expected at 20 = 0x14.
const Bytes kIntentStart = absent() + absent() + absent() + le32(0) + absent();

// Worked sizes: 5 units need 10 bytes plus a 2-byte terminator, but only 8 are left. With length
// 1, the word 0x00610061 puts 'a' where the zero terminator should be. Even an empty string needs
// its terminator, so a bare length word fails. A 2-unit string after the length needs bytes 4 to
// 9, which run into the object at 8. In BinderInsideObject the second i32 starts on the object at
// 4, so decoding stops before the binder. IntentBadField shows that errors inside an intent name
// the field that failed, here data.
INSTANTIATE_TEST_SUITE_P(
    Family, Misfits,
    testing::Values(
        Misfit{"LeftOver", le32(1) + le32(2), {}, signature({"i32"}),
               "4 bytes left over at 0x00000004 after the last value"},
        Misfit{"NotEnoughData", le32(1), {}, signature({"i32", "i32"}),
               "value 2 (i32) at 0x00000004: needs 4 bytes, 0 left"},
        Misfit{"HalfAWord", Bytes{1, 2}, {}, signature({"i32"}), "value 1 (i32) at 0x00000000: needs 4 bytes, 2 left"},
        Misfit{"LengthMinusTwo", le32(uint32_t(-2)) + le32(0), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: negative string length -2"},
        Misfit{"LengthMinimum", le32(uint32_t(INT32_MIN)) + le32(0), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: negative string length -2147483648"},
        Misfit{"LengthHuge", le32(INT32_MAX) + le32(0), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: string of 2147483647 code units runs past the end (4 bytes left)"},
        Misfit{"LengthPastEnd", le32(5) + le32(0x00620061) + le32(0x00640063), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: string of 5 code units runs past the end (8 bytes left)"},
        Misfit{"NoTerminator", le32(1) + le32(0x00610061), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: string lacks its zero terminator"},
        Misfit{"LengthOnly", le32(0), {}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: string of 0 code units runs past the end (0 bytes left)"},
        Misfit{"Int32OnObject", nullRecord(), {{0, "null"}}, signature({"i32"}),
               "value 1 (i32) at 0x00000000: expected plain data, found the object at 0x00000000"},
        Misfit{"StringIntoObject", le32(2) + le32(0) + nullRecord(), {{8, "null"}}, signature({"s16"}),
               "value 1 (s16) at 0x00000000: expected plain data, found the object at 0x00000008"},
        Misfit{"BinderOnPlainData", Bytes(24, 0), {}, signature({"binder"}),
               "value 1 (binder) at 0x00000000: expected an object, the dump lists none here"},
        Misfit{"BinderInsideObject", le32(0) + nullRecord(), {{4, "null"}}, signature({"i32", "i32", "binder"}),
               "value 2 (i32) at 0x00000004: expected plain data, found the object at 0x00000004"},
        Misfit{"NullOnHandle", handleRecord(3), {{0, "handle 3"}}, signature({"null"}),
               "value 1 (null) at 0x00000000: expected a null object, found handle 3"},
        Misfit{"NullOnLocal", localRecord(4), {{0, "local 4"}}, signature({"null"}),
               "value 1 (null) at 0x00000000: expected a null object, found local 4"},
        Misfit{"BinderOfUnknownType", record(1, 1), {{0, "invalid"}}, signature({"binder"}),
               "value 1 (binder) at 0x00000000: the object record is of an unknown type"},
        Misfit{"IntentEndWords", kIntentStart + le32(0) + le32(0), {}, signature({"intent"}),
               "value 1 (intent) at 0x00000000: expected the end words 0 -1 at 0x00000014, found 0 0"},
        Misfit{"IntentCut", kIntentStart, {}, signature({"intent"}),
               "value 1 (intent) at 0x00000000: end words: needs 4 bytes, 0 left"},
        Misfit{"IntentBadField", absent() + le32(uint32_t(-3)), {}, signature({"intent"}),
               "value 1 (intent) at 0x00000000: data: negative string length -3"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace binq::test
