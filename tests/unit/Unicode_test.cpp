/*
 * Checks the two UTF converters. utf8ToUtf16 runs over a table of named cases: valid sequences of
 * one to four bytes, where four-byte ones become surrogate pairs, and malformed ones. A cut-off
 * but valid start gives one U+FFFD, while overlong forms, encoded surrogates, points above
 * U+10FFFF and bytes that start nothing give one U+FFFD per byte. utf16ToUtf8 must round-trip
 * well-formed text and turn each lone surrogate into U+FFFD.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace binq {
namespace {

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, Converts) { EXPECT_EQ(utf8ToUtf16(GetParam().utf8), GetParam().utf16); }

// Each case's name becomes the suffix of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "svc.Name-1", u"svc.Name-1"},
                    Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"}, Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                    Utf8Case{"four_byte_pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
                    Utf8Case{"max_code_point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
                    Utf8Case{"stray_continuation", "a\x80" "b", u"a\uFFFDb"},
                    Utf8Case{"truncated_at_end", "a\xE2\x82", u"a\uFFFD"},
                    Utf8Case{"truncated_then_ascii", "\xE2\x82z", u"\uFFFDz"},
                    Utf8Case{"overlong_two", "\xC0\xAF", u"\uFFFD\uFFFD"},
                    Utf8Case{"overlong_three", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"above_max", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8Case{"invalid_lead", "\xFF" "a", u"\uFFFDa"},
                    Utf8Case{"embedded_nul_kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Utf16ToUtf8, RoundTripsWellFormedText) {
    const std::u16string text = u"a\u00E9\u20AC\xD83D\xDE00";
    EXPECT_EQ(utf16ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(text)), text);
}

TEST(Utf16ToUtf8, LoneSurrogatesBecomeReplacement) {
    EXPECT_EQ(utf16ToUtf8(u"\xD800" "a"), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16ToUtf8(u"a\xD83D"), "a\xEF\xBF\xBD");  // high half at the very end
}

}  // namespace
}  // namespace binq
