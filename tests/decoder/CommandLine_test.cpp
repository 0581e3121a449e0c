// Reading binq-decode's command line: options anywhere before "--", type
// words matched exactly.
#include "decoder/CommandLine.h"

#include <gtest/gtest.h>

namespace binq::test {
namespace {

// With ok true the test compares describe(options) against result; with ok false it compares the
// error text.
struct Line {
    std::vector<const char*> args;  // without the program name
    bool ok;
    std::string result;  // "json"/"plain"/"help" and the type words, or the error
};

// Flattens options into one comparable string: help alone hides the format and types, otherwise
// the format word comes first and then each type word in order.
std::string describe(const DecodeOptions& options) {
    if (options.help) return "help";
    std::string out = options.format == OutputFormat::kJson ? "json" : "plain";
    for (const ValueType type : options.signature) out += std::string(" ") + valueTypeWord(type);
    return out;
}

class CommandLines : public testing::TestWithParam<Line> {};

TEST_P(CommandLines, Read) {
    std::vector<const char*> argv = {"binq-decode"};
    // parseCommandLine reads argv[0] as the program name, so it is put in front of the case's
    // arguments.
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    DecodeOptions options;
    std::string error;
    const bool ok = parseCommandLine(int(argv.size()), argv.data(), &options, &error);
    ASSERT_EQ(ok, GetParam().ok) << error;
    EXPECT_EQ(ok ? describe(options) : error, GetParam().result);
}

// The cases show that an option may follow type words, that --help wins even over a later unknown
// type, that after "--" every word is read as a type, that type words match exactly with no case
// folding or trimming, and that an unknown option is reported before a later -h.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLines,
    testing::Values(Line{{}, true, "plain"},
                    Line{{"i32", "s16", "null", "binder", "intent"}, true, "plain i32 s16 null binder intent"},
                    Line{{"s16", "--json", "i32"}, true, "json s16 i32"},
                    Line{{"-h"}, true, "help"}, Line{{"i32", "--help", "bogus"}, true, "help"},
                    Line{{"--", "i32"}, true, "plain i32"},
                    Line{{"--", "--json"}, false, "unknown type '--json'"},
                    Line{{"I32"}, false, "unknown type 'I32'"}, Line{{"i32 "}, false, "unknown type 'i32 '"},
                    Line{{""}, false, "unknown type ''"}, Line{{"-"}, false, "unknown type '-'"},
                    Line{{"-j"}, false, "unknown option '-j'"},
                    Line{{"--bogus", "-h"}, false, "unknown option '--bogus'"}));

}  // namespace
}  // namespace binq::test
