// The JSON and UTF-8 checks the reply_decoder target relies on: a checker
// that let bad text through would make that target's invariant unable to fail.
#include "support/JsonCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace binq::fuzz {
namespace {

TEST(JsonCheck, AcceptsWhatTheDecoderWrites) {
    // Starts at 99 so the test sees the count actually overwritten with 0.
    size_t elements = 99;
    EXPECT_TRUE(isWellFormedJson("[]\n", &elements));
    EXPECT_EQ(elements, 0u);
    EXPECT_TRUE(isWellFormedJson(
        "[\n  {\"type\":\"i32\",\"value\":-42},\n  {\"type\":\"s16\",\"value\":\"a\\\"\\\\\\n\\u001f\xc3\xa9\"},\n"
        "  {\"type\":\"binder\",\"value\":{\"kind\":\"null\"}},\n  {\"type\":\"s16\",\"value\":null}\n]\n",
        &elements));
    EXPECT_EQ(elements, 4u);
    EXPECT_TRUE(isWellFormedJson("{\"a\":[true,false,0,1.5e+3,-0.25]}"));
}

TEST(JsonCheck, RefusesMalformedText) {
    // The UTF-8 entries inside quotes show the string rule refusing a truncated sequence and a
    // surrogate, not only isValidUtf8.
    for (const std::string bad : {"", "[", "[1,]", "[,1]", "{\"a\"}", "{\"a\":1,}", "{a:1}", "\"\x01\"", "\"\\x\"",
                                  "\"\\u12g4\"", "\"open", "01", "-", "1.", "1e", "tru", "[] []", "nul",
                                  "\"\xc3\"", "\"\xed\xa0\x80\""}) {
        EXPECT_FALSE(isWellFormedJson(bad)) << bad;
    }
    // Well formed apart from depth, so only the nesting cap can make this fail.
    std::string deep(100, '[');
    deep += std::string(100, ']');
    EXPECT_FALSE(isWellFormedJson(deep));
}

TEST(JsonCheck, Utf8) {
    EXPECT_TRUE(isValidUtf8("plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
    // The list hits each refusal in sequenceLength: stray continuation, truncated, overlong two-
    // and three-byte forms, surrogate, above U+10FFFF, and leads that never start a sequence.
    for (const std::string bad : {"\x80", "\xc3", "\xc0\x80", "\xe0\x80\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                                  "\xf5\x80\x80\x80", "\xff"}) {
        EXPECT_FALSE(isValidUtf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace binq::fuzz
