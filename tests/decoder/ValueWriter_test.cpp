// Rendering decoded values: the exact plain and JSON texts, and string
// escaping, which must keep plain output to one line per value and JSON
// output valid.
#include "decoder/ValueWriter.h"

#include <gtest/gtest.h>

#include "decoder/QuotedText.h"

namespace binq::test {
namespace {

// Sets only the type tag and the field the writer reads for a kInt32 value; the plain text prints
// it signed, as "i32 -42".
Value int32Value(int32_t v) {
    Value value;
    value.type = ValueType::kInt32;
    value.int32 = v;
    return value;
}

// An absent text (std::nullopt) differs from an empty one: it renders as "s16 null" in plain
// output and as a JSON null value.
Value stringValue(String16Value text) {
    Value value;
    value.type = ValueType::kString16;
    value.text = std::move(text);
    return value;
}

// The writer prints an id only for local and handle kinds, so a kNull binder comes out as "binder
// null", or as {"kind":"null"} with no id.
Value objectValue(ValueType type, ObjectKind kind, uint64_t id) {
    Value value;
    value.type = type;
    value.object = {kind, id};
    return value;
}

// Data and type are left unset and both print as null. The negative launchFlags checks that the
// flags are written signed.
Value intentValue() {
    Value value;
    value.type = ValueType::kIntent;
    value.intent.action = u"A.B";
    value.intent.launchFlags = -5;
    value.intent.component = u"x/y";
    return value;
}

// One value for each shape the writer renders. The handle id is the largest uint64_t, so both
// formats must print all 20 digits, 18446744073709551615, with no signed or floating conversion.
const std::vector<Value> kEveryKind = {
    int32Value(-42),
    stringValue(u"hi"),
    stringValue(std::nullopt),
    objectValue(ValueType::kNull, ObjectKind::kNull, 0),
    objectValue(ValueType::kBinder, ObjectKind::kNull, 0),
    objectValue(ValueType::kBinder, ObjectKind::kLocal, 7),
    objectValue(ValueType::kBinder, ObjectKind::kHandle, 18446744073709551615u),
    intentValue(),
};

// Each value is one line, ending in a newline, with the type tag first and then its fields.
TEST(ValueWriter, Plain) {
    EXPECT_EQ(formatValues(kEveryKind, OutputFormat::kPlain),
              "i32 -42\n"
              "s16 \"hi\"\n"
              "s16 null\n"
              "null\n"
              "binder null\n"
              "binder local 7\n"
              "binder handle 18446744073709551615\n"
              "intent action=\"A.B\" data=null type=null launchFlags=-5 component=\"x/y\"\n");
}

// Each element sits on its own line, indented two spaces, with a comma after every element except
// the last. The closing bracket is followed by a newline.
TEST(ValueWriter, Json) {
    EXPECT_EQ(formatValues(kEveryKind, OutputFormat::kJson),
              "[\n"
              "  {\"type\":\"i32\",\"value\":-42},\n"
              "  {\"type\":\"s16\",\"value\":\"hi\"},\n"
              "  {\"type\":\"s16\",\"value\":null},\n"
              "  {\"type\":\"null\",\"value\":null},\n"
              "  {\"type\":\"binder\",\"value\":{\"kind\":\"null\"}},\n"
              "  {\"type\":\"binder\",\"value\":{\"kind\":\"local\",\"id\":7}},\n"
              "  {\"type\":\"binder\",\"value\":{\"kind\":\"handle\",\"id\":18446744073709551615}},\n"
              "  {\"type\":\"intent\",\"value\":{\"action\":\"A.B\",\"data\":null,\"type\":null,"
              "\"launchFlags\":-5,\"component\":\"x/y\"}}\n"
              "]\n");
}

// Plain output of nothing is empty, while JSON output is still a valid empty array.
TEST(ValueWriter, NothingToWrite) {
    EXPECT_EQ(formatValues({}, OutputFormat::kPlain), "");
    EXPECT_EQ(formatValues({}, OutputFormat::kJson), "[]\n");
}

struct Quoting {
    const char* name;
    std::u16string text;
    std::string quoted;
};

// On a failure, GoogleTest prints the case by its name instead of the raw UTF-16 text.
void PrintTo(const Quoting& c, std::ostream* os) { *os << c.name; }

class Quotings : public testing::TestWithParam<Quoting> {};

TEST_P(Quotings, Escape) {
    std::string out = "x";  // appends, keeping what is there
    appendQuoted(GetParam().text, &out);
    EXPECT_EQ(out, "x" + GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Family, Quotings,
    testing::Values(Quoting{"Empty", u"", "\"\""}, Quoting{"Ascii", u"a b~", "\"a b~\""},
                    Quoting{"QuoteAndBackslash", u"say \"a\\b\"", R"("say \"a\\b\"")"},
                    Quoting{"ShortEscapes", u"\n\r\t", R"("\n\r\t")"},
                    Quoting{"Nul", std::u16string(1, u'\0'), R"("\u0000")"},
                    Quoting{"OtherControls", u"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
                    Quoting{"DeleteAndC1", u"\x7f\x80\x85\x9f", R"("\u007f\u0080\u0085\u009f")"},
                    Quoting{"TwoByteUtf8", u"\xa0\xe9", "\"\xc2\xa0\xc3\xa9\""},
                    Quoting{"ThreeByteUtf8", u"\x20ac\xfffd", "\"\xe2\x82\xac\xef\xbf\xbd\""},
                    Quoting{"SurrogatePair", u"\xd83d\xde00", "\"\xf0\x9f\x98\x80\""},
                    Quoting{"HighestCharacter", u"\xdbff\xdfff", "\"\xf4\x8f\xbf\xbf\""},
                    Quoting{"LoneHigh", u"\xd800" "a", R"("\ud800a")"},
                    Quoting{"LoneHighAtEnd", u"a\xdbff", R"("a\udbff")"},
                    Quoting{"LoneLow", u"\xdc00", R"("\udc00")"},
                    Quoting{"ReversedPair", u"\xde00\xd83d", R"("\ude00\ud83d")"},
                    Quoting{"HighThenHighThenLow", u"\xd800\xd83d\xde00", "\"\\ud800\xf0\x9f\x98\x80\""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace binq::test
