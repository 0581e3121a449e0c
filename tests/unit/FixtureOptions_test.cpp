/*
 * Tests how the fixture host reads its command line. `unescape` turns escaped text into exact
 * UTF-16 code units. `parseOptions` builds a list of services, and each per-service option applies
 * to the most recent `--service`. `--generate` appends COUNT services labelled PREFIX plus an
 * index. `--on` scripts a reply for one call code. Every rejected command line must give back its
 * exact error message.
 */
#include "fixture/FixtureOptions.h"

#include <gtest/gtest.h>

#include "tests/support/Hex.h"

namespace binq::fixture {
namespace {

TEST(FixtureUnescape, EscapesGiveExactCodeUnits) {
    String16 out;
    ASSERT_TRUE(unescape("a\\nb\\tc\\\\d\\0e", &out));
    EXPECT_EQ(out.units(), std::u16string(u"a\nb\tc\\d\0e", 9));
    ASSERT_TRUE(unescape("\\uD800x\\u00e9\\uFFFF", &out));
    EXPECT_EQ(out.units(), std::u16string(u"\xD800x\u00E9\uFFFF"));
    // Bytes that are not escapes are decoded as UTF-8, so these two bytes become one code unit.
    ASSERT_TRUE(unescape("\xC3\xA9", &out));  // plain UTF-8
    EXPECT_EQ(out.units(), u"\u00E9");
    // Empty input succeeds, and `out` ends empty even though it held text before, so each call
    // replaces the result rather than appending to it.
    ASSERT_TRUE(unescape("", &out));
    EXPECT_TRUE(out.empty());
}

TEST(FixtureUnescape, MalformedEscapesAreRejected) {
    String16 out;
    // Cases: a backslash at the end, an unknown escape letter, fewer than four hex digits, a
    // non-hex digit, and a sign where a digit should be. Streaming `bad` names whichever input
    // failed.
    for (const char* bad : {"\\", "a\\", "\\x", "\\u12", "\\u12G4", "\\u+123"}) EXPECT_FALSE(unescape(bad, &out)) << bad;
}

// The vector is taken by value, so the program name pushed in as argv[0] never reaches the
// caller's list.
bool parse(std::vector<const char*> args, Options* options, std::string* error) {
    args.insert(args.begin(), "fixture-host");
    return parseOptions(static_cast<int>(args.size()), args.data(), options, error);
}

TEST(FixtureOptions, ServicesTakeTheirOwnSettings) {
    Options o;
    std::string error;
    // The empty `--interface` value, the "b\\0" name and the negative values for
    // `--descriptor-status` and in "fail:-22" are all taken as values, not as options.
    ASSERT_TRUE(parse({"--log", "/tmp/l", "--service", "a", "--interface", "", "--reply", "fail:-22", "--allow",
                       "1000", "--service", "b\\0", "--descriptor-status", "-1", "--reply", "hang:250",
                       "--generate", "3", "gen.", "--ready-fd", "7", "--uid", "1234", "--threads", "0"},
                      &o, &error))
        << error;
    // Two named services plus three generated ones.
    ASSERT_EQ(o.services.size(), 5u);
    EXPECT_EQ(o.services[0].name, String16("a"));
    EXPECT_TRUE(o.services[0].interface.empty());
    EXPECT_EQ(o.services[0].reply.kind, ReplyKind::kFail);
    EXPECT_EQ(o.services[0].reply.value, -22);
    EXPECT_EQ(o.services[0].allowedUids, std::vector<uid_t>{1000});
    // Service names go through `unescape`, so "b\\0" yields two units with a real NUL.
    EXPECT_EQ(o.services[1].name.units(), std::u16string(u"b\0", 2));
    EXPECT_EQ(o.services[1].descriptorStatus, -1);
    EXPECT_EQ(o.services[1].reply.kind, ReplyKind::kHang);
    // Generated services come after "a" and "b" and are numbered from 0, so the third is "gen.2".
    // They keep the default echo reply.
    EXPECT_EQ(o.services[4].label, "gen.2");
    EXPECT_EQ(o.services[4].reply.kind, ReplyKind::kEcho);
    EXPECT_EQ(o.readyFd, 7);
    EXPECT_EQ(o.runAsUid, std::optional<uid_t>(1234));
    EXPECT_EQ(o.logPath, std::optional<std::string>("/tmp/l"));
    // Zero is a choice of its own (no pool), apart from leaving it unset.
    EXPECT_EQ(o.threads, std::optional<size_t>(0));
    // A fresh Options, to show that `threads` stays absent when `--threads` is never given.
    Options unset;
    ASSERT_TRUE(parse({"--service", "a"}, &unset, &error));
    EXPECT_FALSE(unset.threads.has_value());
}

// REPLY runs to the next word that starts with "--", whatever the values
// before it would take; a later --on for the same code wins.
TEST(FixtureOptions, ScriptedRepliesPerCode) {
    Options o;
    std::string error;
    // Code 7 takes the typed values "i32 -2 s16 'a b' intent action=A". Code 9 uses the "fail:"
    // reply form. Code 8 is given twice, and the second time replaces "null". `--reply empty` then
    // sets the default reply of service "a", and service "b" scripts the largest 32-bit code.
    ASSERT_TRUE(parse({"--service", "a", "--on", "7", "i32", "-2", "s16", "a b", "intent", "action=A", "--on", "8",
                       "null", "--on", "9", "fail:-22", "--on", "8", "s16", "", "--reply", "empty", "--service",
                       "b", "--on", "4294967295", "hang:5"},
                      &o, &error))
        << error;
    ASSERT_EQ(o.services.size(), 2u);
    const auto& a = o.services[0].scripted;
    // Three entries (7, 8 and 9): the repeated code 8 replaced its entry rather than adding one.
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(a.at(7).kind, ReplyKind::kValues);
    EXPECT_EQ(test::hex(*a.at(7).values), "feffffff" "03000000" "610020006200" "0000"
                                          "01000000" "41000000" "ffffffff" "ffffffff" "00000000" "ffffffff"
                                          "00000000" "ffffffff");
    // Code 8 holds the later string value, not the earlier "null".
    EXPECT_EQ(test::hex(*a.at(8).values), "00000000" "00000000");
    EXPECT_TRUE(a.at(8).values->objectOffsets().empty());
    EXPECT_EQ(a.at(9).kind, ReplyKind::kFail);
    EXPECT_EQ(a.at(9).value, -22);
    EXPECT_EQ(o.services[0].reply.kind, ReplyKind::kEmpty);
    // 4294967295 is accepted as a code, so the whole unsigned 32-bit range is allowed.
    EXPECT_EQ(o.services[1].scripted.at(0xffffffffu).kind, ReplyKind::kHang);
}

TEST(FixtureOptions, BadCommandLinesSayWhy) {
    struct Case {
        std::vector<const char*> args;
        const char* error;
    };
    // Each case must fail, and the message must match exactly. A word starting with "--" ends a
    // reply, so "i32 --allow" has no integer and "--on 7 --service" has no reply at all. Type
    // words are case-sensitive, codes must be plain decimal, and more than 256 threads is refused.
    const Case cases[] = {
        {{"--interface", "x"}, "--interface must follow --service"},
        {{"--service"}, "--service: missing value"},
        {{"--service", "a", "--reply", "fail:0"}, "bad reply behaviour: fail:0"},  // failing with success
        {{"--service", "a", "--reply", "sing"}, "bad reply behaviour: sing"},
        {{"--service", "a", "--reply", "exit:300"}, "bad reply behaviour: exit:300"},
        {{"--service", "a", "--descriptor-status", "x"}, "bad descriptor status: x"},
        {{"--generate", "5"}, "usage: --generate COUNT PREFIX"},
        {{"--bogus", "1"}, "unknown option: --bogus"},
        {{"--uid", "-3"}, "bad value for --uid: -3"},
        {{"--threads", "-1"}, "bad value for --threads: -1"},
        {{"--threads", "257"}, "bad value for --threads: 257"},
        // --on: typed values fail with binq call's own messages.
        {{"--on", "7", "null"}, "--on must follow --service"},
        {{"--service", "a", "--on", "7", "i32", "--allow", "1"}, "no integer supplied for 'i32'"},
        {{"--service", "a", "--on", "7", "null", "s16"}, "no string supplied for 's16'"},
        {{"--service", "a", "--on", "7", "i32", "1", "I32"}, "unknown option I32"},
        {{"--service", "a", "--on", "7", "hang:-1"}, "bad reply behaviour: hang:-1"},
        {{"--service", "a", "--on", "7", "--service", "b"}, "usage: --on CODE REPLY"},
        {{"--service", "a", "--on", "7"}, "usage: --on CODE REPLY"},
        {{"--service", "a", "--on", "0x7", "empty"}, "bad code for --on: 0x7"},
        {{"--service", "a", "--on", "1598968902", "empty"},
         "--on cannot answer the interface query or the ping: 1598968902"},
    };
    for (const Case& c : cases) {
        // Fresh Options and error text for each case, so no state carries over between cases.
        Options o;
        std::string error;
        EXPECT_FALSE(parse(c.args, &o, &error)) << c.error;
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace binq::fixture
