/*
 * Checks encodeCallArguments, which reads typed arguments starting at optind and appends them to a
 * Parcel, and writeStringOrNull. Each case compares the parcel with expected little-endian bytes,
 * as hex or as int32 words, and checks how far optind moved, which shows where parsing stopped.
 */
#include "call/ArgEncoder.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/Hex.h"

#include <cstring>
#include <string>
#include <vector>

namespace binq {
namespace {

using test::hex;

// Any bytes past the last whole four-byte word are left out.
std::vector<int32_t> int32s(const Parcel& p) {
    std::vector<int32_t> values(p.dataSize() / 4);
    std::memcpy(values.data(), p.data(), values.size() * 4);
    return values;
}

struct Encoded {
    bool ok;
    int consumed;  // arguments read, as optind moved
    Parcel parcel;
};

// Encodes args as if they followed "binq call svc 1".
void encode(std::vector<std::string> args, Encoded* out) {
    std::vector<char*> argv = {const_cast<char*>("binq")};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // optind is global and keeps its value between calls, so each encoding starts over from the
    // first argument.
    optind = 1;
    out->ok = encodeCallArguments(static_cast<int>(args.size()) + 1, argv.data(), out->parcel);
    out->consumed = optind - 1;
}

TEST(EncodeCallArguments, IntegersAndStrings) {
    Encoded e;
    // -5 is fbffffff; "12abc" gives 12 and "x" gives 0; "hi" is its length 2, then UTF-16 h and i
    // and a zero terminator padded to eight bytes; the last "i32" is read as text, not as a
    // keyword.
    encode({"i32", "-5", "i32", "12abc", "i32", "x", "s16", "hi", "s16", "", "s16", "i32"}, &e);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.consumed, 12);
    EXPECT_EQ(hex(e.parcel),
              "fbffffff" "0c000000" "00000000"
              "02000000" "6800690000000000"
              "00000000" "00000000"  // empty, not absent
              "03000000" "6900330032000000");
}

TEST(EncodeCallArguments, InvalidUtf8BecomesReplacementCharacters) {
    Encoded e;
    // The literal is split so that \x82 does not absorb the b; the lone FF and the cut-short E2 82
    // each become one U+FFFD, giving length 4: a, FFFD, b, FFFD.
    encode({"s16", "a\xFF" "b\xE2\x82"}, &e);
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(hex(e.parcel), "04000000" "6100fdff6200fdff" "00000000");
}

TEST(EncodeCallArguments, NullIsOneListedNullObject) {
    Encoded e;
    encode({"i32", "1", "null"}, &e);
    EXPECT_TRUE(e.ok);
    ASSERT_EQ(e.parcel.objectOffsets(), std::vector<uint32_t>{4});
    // The null object takes 24 bytes starting at offset 4, right after the integer, and that
    // offset is the only one listed.
    EXPECT_EQ(hex(e.parcel), "01000000" "316f7262" "00000000" "0000000000000000" "0000000000000000");
}

TEST(EncodeCallArguments, ErrorsStopButKeepWhatWasAppended) {
    Encoded missingInt;
    encode({"i32", "7", "i32"}, &missingInt);
    EXPECT_FALSE(missingInt.ok);
    // The 7 written before the failure stays in the parcel.
    EXPECT_EQ(int32s(missingInt.parcel), std::vector<int32_t>{7});

    Encoded missingString;
    encode({"s16"}, &missingString);
    EXPECT_FALSE(missingString.ok);
    EXPECT_EQ(missingString.parcel.dataSize(), 0u);

    Encoded unknown;
    encode({"i32", "1", "I32", "2", "i32", "3"}, &unknown);  // keywords are case-sensitive
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(int32s(unknown.parcel), std::vector<int32_t>{1});
    EXPECT_EQ(unknown.consumed, 3);  // nothing after the bad keyword is read
}

TEST(EncodeCallArguments, EmptyIntentIsSevenWordsOfDefaults) {
    Encoded e;
    encode({"intent"}, &e);
    EXPECT_TRUE(e.ok);
    // action, data, type, flags, component, then two more words, all at their defaults.
    EXPECT_EQ(int32s(e.parcel), (std::vector<int32_t>{-1, -1, -1, 0, -1, 0, -1}));
}

TEST(EncodeCallArguments, IntentFieldsInOrder) {
    Encoded e;
    encode({"intent", "component=C", "type=T", "launchFlags=16", "data=D", "action=A"}, &e);
    EXPECT_TRUE(e.ok);
    // The fields come out in a fixed order whatever order they are given in; launchFlags=16 is
    // 0x10, and a one-letter string is length 1 and then the letter padded to a word.
    EXPECT_EQ(hex(e.parcel),
              "01000000" "41000000"   // action
              "01000000" "44000000"   // data
              "01000000" "54000000"   // type
              "10000000"              // launch flags
              "01000000" "43000000"   // component
              "00000000" "ffffffff");
}

struct IntentCase {
    std::vector<std::string> args;
    std::vector<int32_t> words;  // the whole parcel as int32 values
};

class IntentArguments : public testing::TestWithParam<IntentCase> {};

TEST_P(IntentArguments, SplitLikeTheTokenizer) {
    Encoded e;
    std::vector<std::string> args = {"intent"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    encode(args, &e);
    EXPECT_TRUE(e.ok);
    // Every argument after intent is consumed, so each one was taken as a key, whether or not it
    // is a known field.
    EXPECT_EQ(e.consumed, static_cast<int>(args.size()));
    EXPECT_EQ(int32s(e.parcel), GetParam().words);
}

// "a" as a string field is the words 1, 0x61.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntentArguments,
    testing::Values(
        IntentCase{{"action="}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action=="}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action"}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action=a=b"}, {1, 0x61, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action==a"}, {1, 0x61, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"==action=a"}, {1, 0x61, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"=x"}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action=b", "action=a"}, {1, 0x61, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"action=a", "action"}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"launchFlags=-3"}, {-1, -1, -1, -3, -1, 0, -1}},
        IntentCase{{"launchFlags=7", "launchFlags"}, {-1, -1, -1, 0, -1, 0, -1}},
        IntentCase{{"launchFlags=99999999999"}, {-1, -1, -1, INT32_MAX, -1, 0, -1}},
        IntentCase{{"categories=a,b", "Action=x"}, {-1, -1, -1, 0, -1, 0, -1}},
        // Keywords after intent are keys, a second intent included.
        IntentCase{{"i32", "5", "intent", "null"}, {-1, -1, -1, 0, -1, 0, -1}}));

TEST(EncodeCallArguments, IntentEndsAtKeylessArgumentWhichIsThenAKeyword) {
    Encoded e;
    encode({"intent", "action=a", "", "i32", "9"}, &e);
    EXPECT_FALSE(e.ok);  // the empty argument is an unknown option
    // Three arguments are consumed: intent, action=a and the empty one, which ends the intent; the
    // i32 after it is never reached.
    EXPECT_EQ(e.consumed, 3);
    EXPECT_EQ(int32s(e.parcel), (std::vector<int32_t>{1, 0x61, -1, -1, 0, -1, 0, -1}));

    Encoded keyword;
    encode({"intent", "===", "i32", "9"}, &keyword);
    EXPECT_FALSE(keyword.ok);  // "===" has no key, ends the intent, then is unknown
}

TEST(WriteStringOrNull, PresentAndAbsent) {
    Parcel p;
    ASSERT_EQ(writeStringOrNull(p, nullptr), kOk);
    ASSERT_EQ(writeStringOrNull(p, ""), kOk);
    ASSERT_EQ(writeStringOrNull(p, "\xC3\xA9"), kOk);
    // nullptr is length -1 and no characters; the empty string is length 0 and then a terminator
    // word; C3 A9 decodes to U+00E9, which is length 1, then e900 and a zero terminator.
    EXPECT_EQ(hex(p), "ffffffff" "0000000000000000" "01000000" "e9000000");
}

}  // namespace
}  // namespace binq
